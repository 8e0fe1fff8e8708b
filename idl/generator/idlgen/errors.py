"""Errors of the IDL generator: every error names the file, line and column it comes from."""


class IdlError(Exception):
    def __init__(self, message, file=None, line=None, column=None):
        super().__init__(message)
        self.message = message
        self.file = file
        self.line = line
        self.column = column

    def __str__(self):
        where = self.file or "<input>"
        if self.line is not None:
            where += ":%d" % self.line
            if self.column is not None:
                where += ":%d" % self.column
        return "%s: error: %s" % (where, self.message)
