// Fuzz target of the texts a legacy recording supplies: the CONFIG log entry with the file-set
// parameters, and the TABLE_CREATE entries with their raw flag.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/LegacyTableCache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        qel::recording::legacy::parse_legacy_config(text, "fuzz");
    } catch (const std::exception &) {
    }
    qel::recording::legacy::raw_flag_of_log_entry(text);
    qel::recording::legacy::is_user_data_table(text, '$');
    qel::recording::legacy::table_topic(text, '$');
    qel::recording::legacy::table_domain_name(text, '$');
    return 0;
}
