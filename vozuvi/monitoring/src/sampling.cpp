// Host, process, application and session sampling, and the exported monitorable functions.
#include "vozuvi/monitoring/sampling.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "vesk/core/heap.h"
#include "vesk/core/osapi.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#include "RoutingServiceMonitoringSupport.h"

namespace {

// Sentinel for "no minimum recorded". fillMetrics compares against it exactly, so it is FLT_MAX
// widened to double, which loses nothing.
const double kFltMax = static_cast<double>(FLT_MAX);

// Splits a tick count into whole seconds and a 32-bit binary fraction. 250 ticks at 100 per second
// give sec 2 and a remainder of 50, and (50 << 32) / 100 is 0x80000000, half a second. The
// remainder is below ticksPerSecond, so the shift cannot overflow 64 bits and the quotient fits in
// 32. ticksPerSecond must be at least 1; parseCpuLine checks that.
QELNtpTime ticksToNtp(DDS_UnsignedLongLong ticks, DDS_Long ticksPerSecond)
{
    QELNtpTime t;
    const DDS_UnsignedLongLong tps = static_cast<DDS_UnsignedLongLong>(ticksPerSecond);
    t.sec = static_cast<DDS_LongLong>(ticks / tps);
    t.frac = static_cast<DDS_UnsignedLong>(((ticks % tps) << 32) / tps);
    return t;
}

// User plus kernel time in milliseconds; the seconds saturate at 0xffffffff.
DDS_LongLong cpuMillisec(const QELNtpTime &user, const QELNtpTime &kernel)
{
    // The fractions are added in 64 bits so that the carry survives. 0x80000000 + 0xC0000000 is
    // 0x140000000: one extra second and a fraction of 0x40000000, that is 0.5 + 0.75 = 1.25.
    DDS_UnsignedLongLong frac = static_cast<DDS_UnsignedLongLong>(user.frac) + kernel.frac;
    DDS_LongLong sec = user.sec + kernel.sec + static_cast<DDS_LongLong>(frac >> 32);
    if (sec > 0xffffffffLL) {
        sec = 0xffffffffLL;
    }
    QELNtpTime sum{sec, static_cast<DDS_UnsignedLong>(frac & 0xffffffffULL)};
    return VOZUVINtpTime_toMillisec(&sum);
}

DDS_LongLong durationMillisec(const DDS_Duration_t &d)
{
    return static_cast<DDS_LongLong>(VOZUVIDuration_toMillisec(&d));
}

// A missing context or clock is reported like a failed read, so callers have one error path. On
// false, `now` must not be used.
bool readTime(VOZUVIServiceContext *context, QELNtpTime *now)
{
    return context != nullptr && context->clock != nullptr && context->clock->getTime(context->clock, now);
}

// Does nothing when there is no context or no monitorableEa. unlock makes the same test, so a pair
// stays balanced as long as monitorableEa does not change in between.
void lock(VOZUVIServiceContext *context)
{
    if (context != nullptr && context->monitorableEa != nullptr) {
        VOZUVIServiceContext_lockMonitorables(context);
    }
}

// Must mirror the condition in lock exactly, otherwise a lock would be left held or given back
// without having been taken.
void unlock(VOZUVIServiceContext *context)
{
    if (context != nullptr && context->monitorableEa != nullptr) {
        VOZUVIServiceContext_unlockMonitorables(context);
    }
}

// Fills one metrics record from an accumulator read-out; `scale` turns rates into percent (100)
// or leaves them (1); memory figures carry no count.
void fillMetrics(QEL_Service_Monitoring_StatisticMetrics *m, const VOZUVIStatistics &r, const DDS_Duration_t &period,
                 double scale, bool withCount)
{
    // A null record is normal here: the caller of takeSnapshot may leave out single metrics.
    if (m == nullptr) {
        return;
    }
    m->period_ms = VOZUVIDuration_toMillisec(&period);
    m->count = withCount ? r.valueSum : -1;
    m->mean = static_cast<float>(r.mean * scale);
    m->maximum = static_cast<float>(r.maximum * scale);
    // With nothing recorded the minimum is still the sentinel, and scaling that by 100 would leave
    // the range of float. The field then keeps what the record held before, which is why the
    // session path resets the record first.
    if (r.minimum != kFltMax) {
        m->minimum = static_cast<float>(r.minimum * scale);
    }
    // The deviation is linear in the values, so the scale is applied after the root. A variance of
    // 0.0004 gives 0.02, or 2 percent with a scale of 100.
    m->std_dev = static_cast<float>(std::sqrt(r.variance) * scale);
}

// Into a caller's buffer of QEL_ROUTING_SERVICE_HOST_TEXT_MAX + 1 bytes, cut when longer.
void copyText(char *dst, const char *src)
{
    // The terminator lands at index QEL_ROUTING_SERVICE_HOST_TEXT_MAX at most, hence the extra
    // byte the buffer must have. `src` must not be null.
    const size_t n = strnlen(src, QEL_ROUTING_SERVICE_HOST_TEXT_MAX);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The first size - 1 bytes of a file, terminated, without heap allocation (sampling runs on
// every statistics sampling period). The number of bytes read, -1 when the file cannot be read.
long readHead(const char *path, char *buf, size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t total = 0;
    // One read may deliver fewer bytes than asked for, so the loop goes on until the buffer is
    // full but for the terminator. End of file and a read error both end it, so after a successful
    // open the caller sees a count of 0 or more.
    while (total + 1 < size) {
        const ssize_t n = read(fd, buf + total, size - 1 - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    buf[total] = '\0';
    return static_cast<long>(total);
}

// Brings 64-bit seconds into the 32-bit field of the published records: 3000000000 becomes
// 2147483647 and -5 becomes 0.
DDS_Long capUptime(DDS_LongLong sec)
{
    if (sec > INT_MAX) {
        return INT_MAX;
    }
    return sec < 0 ? 0 : static_cast<DDS_Long>(sec);
}

}  // namespace

extern "C" {

// ---- Host and process -------------------------------------------------------------------------

DDS_Boolean VOZUVIHost_parseCpuLine(const char *text, DDS_Long ticksPerSecond, DDS_Long processorCount,
                                    QELNtpTime *busy, QELNtpTime *idle)
{
    // The outputs are written only after the whole line has been parsed, so a failure leaves
    // `busy` and `idle` as they were. Both results are averages per processor. With 4 processors,
    // 100 ticks per second and "cpu 400 0 200 3000 0 0 200", busy is 800 / 4 = 200 ticks or 2 s,
    // and idle is 3000 / 4 = 750 ticks or 7.5 s.
    if (text == nullptr || busy == nullptr || idle == nullptr || ticksPerSecond < 1 || processorCount < 1) {
        return DDS_BOOLEAN_FALSE;
    }
    // One byte more than the %9s below can store, for the terminator.
    char label[10] = {0};
    long long user = 0, nice = 0, system = 0, idleTicks = 0, iowait = 0, irq = 0, softirq = 0;
    // Eight conversions are the label and seven counters. Further columns on the line are ignored,
    // and fewer make the parse fail.
    if (sscanf(text, "%9s\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld", label, &user, &nice, &system, &idleTicks, &iowait,
               &irq, &softirq) != 8) {
        return DDS_BOOLEAN_FALSE;
    }
    // Time spent waiting for I/O counts as busy here. The counters are summed before the division
    // so that rounding down happens only once. A negative result is turned into 0 below, since
    // ticksToNtp takes an unsigned count.
    const long long busyTicks = (user + nice + system + iowait + irq + softirq) / processorCount;
    const long long idlePer = idleTicks / processorCount;
    *busy = ticksToNtp(busyTicks < 0 ? 0 : static_cast<DDS_UnsignedLongLong>(busyTicks), ticksPerSecond);
    *idle = ticksToNtp(idlePer < 0 ? 0 : static_cast<DDS_UnsignedLongLong>(idlePer), ticksPerSecond);
    return DDS_BOOLEAN_TRUE;
}

// Fills the record in place: processor times first, then memory, then the names. A failure in the
// memory step therefore leaves new processor times next to old memory figures, so a caller that
// needs all or nothing must pass a copy, as sampleStatus does.
DDS_Boolean VOZUVIHost_getHostInfo(VOZUVIHostInfo *info)
{
    if (info == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // This value becomes a divisor when ticks are converted, so anything below 1 is refused before
    // the file is opened.
    const DDS_Long ticks = QELOsapiHost_getClockTicksPerSecond();
    if (ticks < 1) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "Clock ticks per second");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host CPU usage");
        return DDS_BOOLEAN_FALSE;
    }
    // The start of the file is enough, because the parser reads only the first eight items of the
    // text.
    char line[512];
    const long n = readHead("/proc/stat", line, sizeof line);
    if (n < 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "open ", "/proc/stat");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host CPU usage");
        return DDS_BOOLEAN_FALSE;
    }
    // An empty file was opened successfully, so it is reported as a failure to get the CPU usage
    // without the message about opening.
    const bool haveLine = n > 0;
    // The kernel separates the fields with blanks; the format's tabs match any white space.
    if (!haveLine || !VOZUVIHost_parseCpuLine(line, ticks, QELOsapiHost_getProcessorCount(), &info->busyTime, &info->idleTime)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host CPU usage");
        return DDS_BOOLEAN_FALSE;
    }
    QELOsapiHostMemoryInfo memory;
    if (!QELOsapiHost_getMemoryInfo(&memory)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "sysinfo");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host memory usage");
        return DDS_BOOLEAN_FALSE;
    }
    // Bytes to units of 1024 bytes, with the remainder dropped: 1536 bytes give 1.
    info->freeMemoryKb = static_cast<DDS_LongLong>(static_cast<double>(memory.freeRamBytes) / 1024.0);
    info->totalMemoryKb = static_cast<DDS_LongLong>(static_cast<double>(memory.totalRamBytes) / 1024.0);
    info->freeSwapKb = static_cast<DDS_LongLong>(static_cast<double>(memory.freeSwapBytes) / 1024.0);
    info->totalSwapKb = static_cast<DDS_LongLong>(static_cast<double>(memory.totalSwapBytes) / 1024.0);
    info->uptimeSec = memory.uptimeSec;
    // A missing host name does not fail the sample; the name is just left empty. The same holds
    // for a null target name below.
    if (!QELOsapiHost_getHostName(info->hostName, sizeof info->hostName)) {
        info->hostName[0] = '\0';
    }
    const char *target = QELOsapiUtility_getTargetName();
    snprintf(info->targetName, sizeof info->targetName, "%s", target != nullptr ? target : "");
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIProcess_parseStartTime(const char *text, DDS_Long ticksPerSecond, DDS_UnsignedLongLong *startSec)
{
    // `startSec` is written only on success, so the caller's value survives every failure.
    if (text == nullptr || startSec == nullptr || ticksPerSecond < 1) {
        return DDS_BOOLEAN_FALSE;
    }
    // The command name stands in parentheses and may itself contain blanks and parentheses, as in
    // "12 (a) b) S 1". Starting after the last ')' keeps such a name from shifting the field
    // count.
    const char *p = strrchr(text, ')');
    if (p == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    ++p;
    // After the command name come field 3 (state) onwards; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        // Each pass skips the blanks and then one field, 19 fields in all from 3 to 21. Text that
        // ends before the count is reached makes the parse fail.
        while (*p == ' ') {
            ++p;
        }
        if (*p == '\0') {
            return DDS_BOOLEAN_FALSE;
        }
        while (*p != ' ' && *p != '\0') {
            ++p;
        }
    }
    while (*p == ' ') {
        ++p;
    }
    // If `end` has not moved there were no digits, for instance because the text stops after field
    // 21. Otherwise the ticks are cut to whole seconds: 12345 at 100 per second gives 123.
    char *end = nullptr;
    const unsigned long long ticks = strtoull(p, &end, 10);
    if (end == p) {
        return DDS_BOOLEAN_FALSE;
    }
    *startSec = ticks / static_cast<unsigned long long>(ticksPerSecond);
    return DDS_BOOLEAN_TRUE;
}

// Uptime is the clock's current second minus the start second from the stat file, so the clock has
// to count from boot as that file does. The clock and the start second are obtained on the first
// call and kept in `info` for later ones. The clock can be created even when the call fails
// afterwards, and whoever passed `info` then owns it.
DDS_Boolean VOZUVIProcess_getUptime(VOZUVIProcessInfo *info)
{
    if (info == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (info->clock == nullptr) {
        info->clock = QELMonotonicClock_new();
        if (info->clock == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "system clock");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "uptime");
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Zero means "not read yet". The start time of a process does not change, so the file is read
    // and parsed only until one attempt succeeds.
    if (info->startTimeSec == 0) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%llu/stat", static_cast<unsigned long long>(QELOsapiProcess_getId()));
        char text[VOZUVI_PROCESS_STAT_READ_MAX + 1];
        const long n = readHead(path, text, sizeof text);
        if (n < 0) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "open process stat file");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "uptime");
            return DDS_BOOLEAN_FALSE;
        }
        if (n == 0) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "read process stat file");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "uptime");
            return DDS_BOOLEAN_FALSE;
        }
        // A text that the buffer cut off before field 22 fails in the parser, and the start time
        // stays 0 so that the next call tries again.
        DDS_UnsignedLongLong start = 0;
        if (!VOZUVIProcess_parseStartTime(text, QELOsapiHost_getClockTicksPerSecond(), &start)) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "read process stat file. The file is too big.");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "uptime");
            return DDS_BOOLEAN_FALSE;
        }
        // A process started in the first second after boot counts from second 1.
        info->startTimeSec = start == 0 ? 1 : start;
    }
    QELNtpTime now;
    if (!info->clock->getTime(info->clock, &now)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "current time");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "uptime");
        return DDS_BOOLEAN_FALSE;
    }
    // Both sides are whole seconds, so the difference can fall below zero. A start second of 0 is
    // stored as 1, and with the clock still at second 0 this gives -1, which is reported as 0.
    const DDS_LongLong up = now.sec - static_cast<DDS_LongLong>(info->startTimeSec);
    info->uptimeSec = up < 0 ? 0 : up;
    return DDS_BOOLEAN_TRUE;
}

// Writes straight into `info`, so processor and memory figures may already be new when a later
// step fails. The uptime comes last and its result is the result of the whole call.
DDS_Boolean VOZUVIProcess_getProcessInfo(VOZUVIProcessInfo *info)
{
    if (info == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!QELOsapiProcess_getCpuInfo(&info->userTime, &info->kernelTime)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "process cpu info");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "CPU usage");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_UnsignedLongLong physical = 0, total = 0;
    if (!QELOsapiProcess_getMemoryInfo(&physical, &total)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "process memory info");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "memory usage");
        return DDS_BOOLEAN_FALSE;
    }
    // A shift by 10 divides by 1024 and drops the remainder.
    info->physicalMemoryKb = static_cast<DDS_LongLong>(physical >> 10);
    info->totalMemoryKb = static_cast<DDS_LongLong>(total >> 10);
    return VOZUVIProcess_getUptime(info);
}

// Gives back the clock that getUptime created. The pointer is cleared, so a second call does
// nothing and a later getUptime creates a new clock.
void VOZUVIProcessInfo_finalize(VOZUVIProcessInfo *info)
{
    if (info != nullptr && info->clock != nullptr) {
        QELMonotonicClock_delete(info->clock);
        info->clock = nullptr;
    }
}

// ---- Application monitorable ------------------------------------------------------------------

static void releaseCalculators(VOZUVIMonitorableApplication *self)
{
    // Runs over the whole array, whether or not each calculator was set up. It therefore relies on
    // finalize accepting calculators that are still zeroed or were finalized before.
    for (auto &c : self->calculators) {
        VOZUVIStatisticsCalculator_finalize(&c);
    }
}

// Calling this again on an initialized object changes nothing. The flag is read before the memory
// is cleared, so the structure must come in with a meaningful `initialized` value. The calculators
// are only zeroed here; resetStatistics is what sets them up.
DDS_Boolean VOZUVIMonitorableApplication_initialize(VOZUVIMonitorableApplication *self, VOZUVIServiceContext *context)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->initialized) {
        return DDS_BOOLEAN_TRUE;
    }
    // The clock is read before anything is touched, so a failure at this point leaves the object
    // as it was.
    QELNtpTime now;
    if (!readTime(context, &now)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "current time");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "MonitorableApplication");
        return DDS_BOOLEAN_FALSE;
    }
    // The zeroes matter to the later steps: a null clock and a start second of 0 tell getUptime to
    // obtain both, and zeroed calculators can be released on the error path.
    memset(self, 0, sizeof(*self));
    self->context = context;
    self->processId = QELOsapiProcess_getId();
    self->hostId = QELOsapiHost_getId();
    bool ok = true;
    if (!VOZUVIProcess_getProcessInfo(&self->process)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "process information");
        ok = false;
    } else if (!VOZUVIHost_getHostInfo(&self->host)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host information");
        ok = false;
    }
    // The process step may have created its clock before it failed, so the clock is released here.
    // The flag is still zero, which lets a later call start over.
    if (!ok) {
        VOZUVIProcessInfo_finalize(&self->process);
        releaseCalculators(self);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "MonitorableApplication");
        return DDS_BOOLEAN_FALSE;
    }
    self->resetTime = now;
    self->monitorable.sample = VOZUVIMonitorableApplication_sampleStatus;
    self->monitorable.publish = VOZUVIMonitorableApplication_publishStatus;
    // The callbacks get the object back through this pointer, so it must stay at this address
    // while the monitorable is in use.
    self->monitorable.user_data = self;
    self->initialized = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

// Releases what the object holds but not the object itself, which belongs to the service context.
// The flag makes a second call harmless.
void VOZUVIMonitorableApplication_finalize(VOZUVIMonitorableApplication *self)
{
    if (self == nullptr || !self->initialized) {
        return;
    }
    VOZUVIProcessInfo_finalize(&self->process);
    releaseCalculators(self);
    self->initialized = DDS_BOOLEAN_FALSE;
}

// Discards the collected statistics and sets up all six calculators again with the given sampling
// period. The processor start values come from the last stored sample, since nothing is sampled
// here.
DDS_Boolean VOZUVIMonitorableApplication_resetStatistics(VOZUVIMonitorableApplication *self,
                                                         const DDS_Duration_t *samplingPeriod)
{
    if (self == nullptr || samplingPeriod == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The time is read before the old calculators are released, so a failing clock leaves the
    // running statistics intact.
    QELNtpTime now;
    if (!readTime(self->context, &now)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "current time");
        return DDS_BOOLEAN_FALSE;
    }
    // Used for log messages only, but the order must match the calculator index constants.
    static const char *const kNames[VOZUVI_APPLICATION_CALCULATOR_COUNT] = {
        "ProcessCpuCalculator",  "ProcessPhysicalMemoryCalculator", "ProcessTotalMemoryCalculator",
        "HostCpuCalculator",     "HostFreeMemoryCalculator",        "HostFreeSwapCalculator"};
    // The lock is held from the release to the last set-up, so that update and takeSnapshot cannot
    // meet a half-built set.
    lock(self->context);
    releaseCalculators(self);
    self->resetTime = now;
    const DDS_LongLong nowMs = VOZUVINtpTime_toMillisec(&now);
    const DDS_LongLong hostBusyMs = VOZUVINtpTime_toMillisec(&self->host.busyTime);
    // Busy plus idle time is the time base of the host CPU calculator, in place of the clock. If
    // busy time grows by 200 ms while the total grows by 1000 ms, the usage is 20 percent.
    const DDS_LongLong hostTotalMs = hostBusyMs + VOZUVINtpTime_toMillisec(&self->host.idleTime);
    bool ok = true;
    for (int i = 0; i < VOZUVI_APPLICATION_CALCULATOR_COUNT && ok; ++i) {
        const bool cpu = i == VOZUVI_PROCESS_CPU_CALCULATOR || i == VOZUVI_HOST_CPU_CALCULATOR;
        // Each processor calculator must start on the same time base that update feeds it later:
        // clock milliseconds for the process, total processor milliseconds for the host. The
        // memory calculators start at 0.
        DDS_UnsignedLongLong start = 0;
        if (i == VOZUVI_PROCESS_CPU_CALCULATOR) {
            start = static_cast<DDS_UnsignedLongLong>(nowMs);
        } else if (i == VOZUVI_HOST_CPU_CALCULATOR) {
            start = static_cast<DDS_UnsignedLongLong>(hostTotalMs);
        }
        if (!VOZUVIStatisticsCalculator_initialize(&self->calculators[i], samplingPeriod, start,
                                                   cpu ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, nullptr, 0)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, kNames[i]);
            ok = false;
            break;
        }
        // Processor calculators start from the processor time at the reset, so the first
        // read-out covers only the time since the reset.
        if (i == VOZUVI_PROCESS_CPU_CALCULATOR) {
            VOZUVIStatisticsCalculator_setStartValue(&self->calculators[i],
                                                     cpuMillisec(self->process.userTime, self->process.kernelTime));
        } else if (i == VOZUVI_HOST_CPU_CALCULATOR) {
            VOZUVIStatisticsCalculator_setStartValue(&self->calculators[i], hostBusyMs);
        }
    }
    // One failure releases the whole set, including the calculators that were already set up.
    if (!ok) {
        releaseCalculators(self);
    }
    unlock(self->context);
    if (!ok) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "reset MonitorableApplication statistics");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Feeds the stored process and host figures into the calculators. It takes the lock itself, so
// sampleStatus gives the lock back before calling it. `now` must not be null.
void VOZUVIMonitorableApplication_update(VOZUVIMonitorableApplication *self, const QELNtpTime *now)
{
    const DDS_LongLong nowMs = VOZUVINtpTime_toMillisec(now);
    const DDS_LongLong busyMs = VOZUVINtpTime_toMillisec(&self->host.busyTime);
    const DDS_LongLong totalMs = busyMs + VOZUVINtpTime_toMillisec(&self->host.idleTime);
    lock(self->context);
    auto *c = self->calculators;
    // Process time is measured against the clock and, unlike the host figure, is not divided by
    // the number of processors. 2000 ms of processor time within 1000 ms therefore come out as 200
    // percent.
    VOZUVIStatisticsCalculator_update(&c[VOZUVI_PROCESS_CPU_CALCULATOR],
                                      cpuMillisec(self->process.userTime, self->process.kernelTime),
                                      static_cast<DDS_UnsignedLongLong>(nowMs));
    // Memory figures are levels and not growing counters, so they are passed with a constant 1 in
    // place of a time.
    VOZUVIStatisticsCalculator_update(&c[VOZUVI_PROCESS_PHYSICAL_MEMORY_CALCULATOR], self->process.physicalMemoryKb, 1);
    VOZUVIStatisticsCalculator_update(&c[VOZUVI_PROCESS_TOTAL_MEMORY_CALCULATOR], self->process.totalMemoryKb, 1);
    VOZUVIStatisticsCalculator_update(&c[VOZUVI_HOST_CPU_CALCULATOR], busyMs, static_cast<DDS_UnsignedLongLong>(totalMs));
    VOZUVIStatisticsCalculator_update(&c[VOZUVI_HOST_FREE_MEMORY_CALCULATOR], self->host.freeMemoryKb, 1);
    VOZUVIStatisticsCalculator_update(&c[VOZUVI_HOST_FREE_SWAP_CALCULATOR], self->host.freeSwapKb, 1);
    unlock(self->context);
}

// Sampling callback of the application. The files and system calls are read without the lock,
// which is then held only to store the copies, so a reader does not wait for the file access.
void VOZUVIMonitorableApplication_sampleStatus(void *userData, const QELNtpTime *now)
{
    auto *self = static_cast<VOZUVIMonitorableApplication *>(userData);
    if (self == nullptr || !self->initialized || now == nullptr) {
        return;
    }
    // Figures are gathered into copies: a failed sample changes no calculator.
    VOZUVIProcessInfo process = self->process;
    VOZUVIHostInfo host;
    if (!VOZUVIProcess_getProcessInfo(&process)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "process info");
        // The call may have created a clock in the copy before it failed. Without handing it back
        // the clock would be leaked and another one created on the next sample.
        self->process.clock = process.clock;
        return;
    }
    memcpy(&host, &self->host, sizeof host);
    if (!VOZUVIHost_getHostInfo(&host)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host info");
        self->process.clock = process.clock;
        return;
    }
    lock(self->context);
    // This also carries over the clock and the cached start second, so the local copy needs no
    // cleanup.
    self->process = process;
    memcpy(&self->host, &host, sizeof host);
    unlock(self->context);
    VOZUVIMonitorableApplication_update(self, now);
}

// Registered so that the monitorable has a publish callback, but it does nothing; the figures are
// fetched through takeSnapshot.
void VOZUVIMonitorableApplication_publishStatus(void *, const QELNtpTime *) {}

// Copies the calculators' read-outs and the uptimes under the lock and converts them after
// releasing it. Entries of `metrics` are matched to calculators by index and may be null one by
// one. With `metrics` itself null only the uptimes are returned.
void VOZUVIMonitorableApplication_takeSnapshot(VOZUVIMonitorableApplication *self, DDS_Long *processUptime,
                                               DDS_Long *hostUptime, QEL_Service_Monitoring_StatisticMetrics *metrics[6],
                                               const DDS_Duration_t *period)
{
    if (self == nullptr || period == nullptr) {
        return;
    }
    VOZUVIStatistics snapshots[VOZUVI_APPLICATION_CALCULATOR_COUNT][VOZUVI_STATISTICS_RECORD_COUNT];
    lock(self->context);
    for (int i = 0; i < VOZUVI_APPLICATION_CALCULATOR_COUNT; ++i) {
        VOZUVIStatistics_initializeSnapshot(snapshots[i]);
        VOZUVIStatisticsCalculator_takeSnapshot(&self->calculators[i], snapshots[i], 0);
    }
    // Taken under the same lock as the read-outs, so they cannot come from a sample that is just
    // being stored.
    const DDS_Long processUp = capUptime(self->process.uptimeSec);
    const DDS_Long hostUp = capUptime(self->host.uptimeSec);
    unlock(self->context);
    if (processUptime != nullptr) {
        *processUptime = processUp;
    }
    if (hostUptime != nullptr) {
        *hostUptime = hostUp;
    }
    if (metrics == nullptr) {
        return;
    }
    for (int i = 0; i < VOZUVI_APPLICATION_CALCULATOR_COUNT; ++i) {
        const bool cpu = i == VOZUVI_PROCESS_CPU_CALCULATOR || i == VOZUVI_HOST_CPU_CALCULATOR;
        // Processor rates become percent and carry a count, while memory figures are left unscaled
        // and get -1 as their count.
        fillMetrics(metrics[i], snapshots[i][0], *period, cpu ? 100.0 : 1.0, cpu);
    }
}

// With `initialize` false this only looks the object up and returns null when it is absent or not
// initialized. With true it allocates and initializes as needed. The context owns the result.
VOZUVIMonitorableApplication *VOZUVIServiceContext_getMonitorableApplication(VOZUVIServiceContext *context,
                                                                            DDS_Boolean initialize)
{
    if (context == nullptr) {
        return nullptr;
    }
    if (context->applicationMonitorable == nullptr) {
        if (!initialize) {
            return nullptr;
        }
        VOZUVIMonitorableApplication *app = nullptr;
        if (!QELOsapiHeap_allocateStructure(&app, VOZUVIMonitorableApplication)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                            static_cast<int>(sizeof(VOZUVIMonitorableApplication)));
            return nullptr;
        }
        // The structure is attached before it is initialized. If that step fails it stays with the
        // context, where a later call can try again and finalizeMonitorableApplication can free
        // it.
        context->applicationMonitorable = app;
    }
    VOZUVIMonitorableApplication *app = context->applicationMonitorable;
    if (!app->initialized && initialize && !VOZUVIMonitorableApplication_initialize(app, context)) {
        return nullptr;
    }
    return app->initialized ? app : nullptr;
}

// The structure is freed even if its initialization never succeeded, as finalize simply returns in
// that case. Clearing the pointer lets a later call build a new object.
void VOZUVIServiceContext_finalizeMonitorableApplication(VOZUVIServiceContext *context)
{
    if (context == nullptr || context->applicationMonitorable == nullptr) {
        return;
    }
    VOZUVIMonitorableApplication_finalize(context->applicationMonitorable);
    QELOsapiHeap_freeStructure(context->applicationMonitorable);
    context->applicationMonitorable = nullptr;
}

// ---- Session monitorable ----------------------------------------------------------------------

static void releaseSessionCalculators(VOZUVIMonitorableSession *self)
{
    // Here the count tells which calculators were set up, and only those are finalized. The array
    // itself is kept, so the next sampling can fill it without allocating.
    for (DDS_Long i = 0; i < self->calculatorCount; ++i) {
        VOZUVIStatisticsCalculator_finalize(&self->calculators[i]);
    }
    self->calculatorCount = 0;
}

// Prepares an object that has no calculators yet; they appear with the first sampling, one per
// thread. The session is only referenced and must outlive this object. The memory is cleared
// without releasing anything, so the object must not hold arrays from an earlier use.
DDS_Boolean VOZUVIMonitorableSession_initialize(VOZUVIMonitorableSession *self, VOZUVIServiceContext *context,
                                                VOZUVISession *session, const DDS_Duration_t *samplingPeriod)
{
    if (self == nullptr || samplingPeriod == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    memset(self, 0, sizeof(*self));
    self->context = context;
    self->session = session;
    if (!VOZUVIMonitorableSession_resetStatistics(self, samplingPeriod)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "reset MonitorableSession");
        VOZUVIMonitorableSession_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    // The callbacks are set only once the reset has succeeded, so a failed object is left without
    // them.
    self->monitorable.sample = VOZUVIMonitorableSession_sampleStatus;
    self->monitorable.publish = VOZUVIMonitorableSession_publishStatus;
    self->monitorable.user_data = self;
    return DDS_BOOLEAN_TRUE;
}

// Frees the arrays but not the object. The calculators have to be finalized before their array
// goes. Pointers and counts are cleared, so calling it twice is harmless.
void VOZUVIMonitorableSession_finalize(VOZUVIMonitorableSession *self)
{
    if (self == nullptr) {
        return;
    }
    releaseSessionCalculators(self);
    if (self->calculators != nullptr) {
        QELOsapiHeap_freeArray(self->calculators);
        self->calculators = nullptr;
    }
    self->calculatorCapacity = 0;
    if (self->threads != nullptr) {
        QELOsapiHeap_freeArray(self->threads);
        self->threads = nullptr;
    }
    self->threadCount = 0;
    self->threadCapacity = 0;
}

// Only drops the calculators and stores the new period. The next sampleThreads finds a count of 0
// and sets them up again with that period.
DDS_Boolean VOZUVIMonitorableSession_resetStatistics(VOZUVIMonitorableSession *self, const DDS_Duration_t *samplingPeriod)
{
    if (self == nullptr || samplingPeriod == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime now;
    if (!readTime(self->context, &now)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "current time");
        return DDS_BOOLEAN_FALSE;
    }
    lock(self->context);
    releaseSessionCalculators(self);
    self->resetTime = now;
    self->samplingPeriod = *samplingPeriod;
    unlock(self->context);
    return DDS_BOOLEAN_TRUE;
}

// Takes no lock itself; sampleStatus holds it around the call. Calculators belong to positions in
// the thread list and not to thread ids. A count of 0 empties the thread list and updates no
// calculator.
DDS_Boolean VOZUVIMonitorableSession_sampleThreads(VOZUVIMonitorableSession *self, const DDS_AsyncWaitSetThreadInfo *threads,
                                                   DDS_Long count, const QELNtpTime *now)
{
    if (self == nullptr || now == nullptr || count < 0 || (count > 0 && threads == nullptr)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Storage grows only; the steady state allocates nothing.
    if (count > self->threadCapacity) {
        // Growing through a local pointer keeps the member and its capacity consistent when the
        // allocation fails.
        DDS_AsyncWaitSetThreadInfo *grown = self->threads;
        if (!QELOsapiHeap_reallocateArray(&grown, count, DDS_AsyncWaitSetThreadInfo)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "thread statistics");
            return DDS_BOOLEAN_FALSE;
        }
        self->threads = grown;
        self->threadCapacity = count;
    }
    // The two capacities are tracked apart because one array may have grown while the other
    // failed; the next call then repeats only the missing part. Growing can move the calculators,
    // so no pointer to one may be kept between calls.
    if (count > self->calculatorCapacity) {
        VOZUVIStatisticsCalculator *grown = self->calculators;
        if (!QELOsapiHeap_reallocateArray(&grown, count, VOZUVIStatisticsCalculator)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "calculator");
            return DDS_BOOLEAN_FALSE;
        }
        self->calculators = grown;
        self->calculatorCapacity = count;
    }
    memcpy(self->threads, threads, sizeof(*threads) * static_cast<size_t>(count));
    self->threadCount = count;
    const DDS_LongLong nowMs = VOZUVINtpTime_toMillisec(now);
    while (self->calculatorCount < count) {
        // A new thread's calculator starts from its processor time now.
        VOZUVIStatisticsCalculator *c = &self->calculators[self->calculatorCount];
        // The count goes up only after a successful set-up, so the release loop never reaches a
        // calculator that failed. The thread count is already stored by then and can be larger,
        // which takeSnapshot allows for.
        if (!VOZUVIStatisticsCalculator_initialize(c, &self->samplingPeriod, static_cast<DDS_UnsignedLongLong>(nowMs),
                                                   DDS_BOOLEAN_TRUE, nullptr, 0)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "calculator");
            return DDS_BOOLEAN_FALSE;
        }
        // A thread that has already used 5000 ms starts at 5000, so its first update below adds no
        // growth and its past does not show up as load.
        VOZUVIStatisticsCalculator_setStartValue(c, durationMillisec(threads[self->calculatorCount].cpu_time));
        ++self->calculatorCount;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        VOZUVIStatisticsCalculator_update(&self->calculators[i], durationMillisec(threads[i].cpu_time),
                                          static_cast<DDS_UnsignedLongLong>(nowMs));
    }
    return DDS_BOOLEAN_TRUE;
}

// Size of the array on the stack in sampleStatus; threads beyond this number are not sampled.
#define VOZUVI_SESSION_THREAD_INFO_MAX 64

// Sampling callback of a session. The lock covers both the query of the threads and the storing,
// because sampleThreads may move the arrays that a concurrent collect reads.
void VOZUVIMonitorableSession_sampleStatus(void *userData, const QELNtpTime *now)
{
    auto *self = static_cast<VOZUVIMonitorableSession *>(userData);
    if (self == nullptr || self->session == nullptr) {
        return;
    }
    DDS_AsyncWaitSetThreadInfo info[VOZUVI_SESSION_THREAD_INFO_MAX];
    lock(self->context);
    DDS_AsyncWaitSet *waitset = self->session->processingThread.waitset;
    // A session without a waitset counts as having no threads.
    DDS_Long count = waitset != nullptr ? DDS_AsyncWaitSet_get_thread_info(waitset, info, VOZUVI_SESSION_THREAD_INFO_MAX) : 0;
    if (count > VOZUVI_SESSION_THREAD_INFO_MAX) {
        count = VOZUVI_SESSION_THREAD_INFO_MAX;
    }
    // A negative count skips the sample and keeps the thread list of the last one. A null `now` is
    // turned down inside sampleThreads.
    if (count >= 0) {
        VOZUVIMonitorableSession_sampleThreads(self, info, count, now);
    }
    unlock(self->context);
}

// Does nothing, like its application counterpart; the thread figures are fetched through
// collect_monitorable_session_stats.
void VOZUVIMonitorableSession_publishStatus(void *, const QELNtpTime *) {}

// Writes one record per thread of the last sample. It takes no lock, so the caller must hold it
// for the whole call.
DDS_Boolean VOZUVIMonitorableSession_takeSnapshot(VOZUVIMonitorableSession *self, QEL_Service_Monitoring_ThreadPeriodicSeq *threads,
                                                  const DDS_Duration_t *period)
{
    if (self == nullptr || threads == nullptr || period == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_Long count = self->threadCount;
    if (!QEL_Service_Monitoring_ThreadPeriodicSeq_ensure_length(threads, count, count)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set thread periodic sequence length");
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        QEL_Service_Monitoring_ThreadPeriodic *t = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(threads, i);
        t->id = self->threads[i].thread_id;
        // A record that already has its statistic is reused, so repeated collecting into the same
        // sequence need not allocate. If creation fails, that thread is reported with its id only
        // and the others are still filled.
        if (t->cpu_usage_percentage == nullptr) {
            t->cpu_usage_percentage = QEL_Service_Monitoring_StatisticVariablePluginSupport_create_data();
            if (t->cpu_usage_percentage == nullptr) {
                continue;
            }
        }
        VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT];
        VOZUVIStatistics_initializeSnapshot(snapshot);
        // A thread can be listed without a calculator if setting one up failed. Its record then
        // gets the values of the freshly initialized snapshot.
        if (i < self->calculatorCount) {
            VOZUVIStatisticsCalculator_takeSnapshot(&self->calculators[i], snapshot, 0);
        }
        QEL_Service_Monitoring_StatisticMetrics *m = &t->cpu_usage_percentage->publication_period_metrics;
        // fillMetrics may leave the minimum unwritten, and in a reused record the value of an
        // earlier period would otherwise remain.
        QEL_RoutingServiceStatsCalculator_reset_variable(m);
        fillMetrics(m, snapshot[0], *period, 100.0, true);
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Exported monitorable functions -----------------------------------------------------------

QEL_RoutingServiceMonitorable *QEL_RoutingService_initialize_monitorable_application(QEL_RoutingService *handle,
                                                                                     DDS_UnsignedLongLong *processId,
                                                                                     QEL_RoutingServiceHostConfig *host)
{
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // Creates the object on the first call and returns the existing one afterwards, so repeated
    // calls give the same monitorable.
    VOZUVIMonitorableApplication *app = VOZUVIServiceContext_getMonitorableApplication(&service->context, DDS_BOOLEAN_TRUE);
    if (app == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "MonitorableApplication");
        return nullptr;
    }
    if (processId != nullptr) {
        *processId = app->processId;
    }
    // The host record is both input and output. Where the caller supplies a buffer the text is
    // copied into it; where the pointer is null it is set to the text inside the application
    // object. Such a pointer is valid only until the object is finalized and must not be freed.
    if (host != nullptr) {
        host->total_memory_kb = app->host.totalMemoryKb;
        host->total_swap_memory_kb = app->host.totalSwapKb;
        host->id = app->hostId;
        if (host->name != nullptr) {
            copyText(host->name, app->host.hostName);
        } else {
            host->name = app->host.hostName;
        }
        if (host->target != nullptr) {
            copyText(host->target, app->host.targetName);
        } else {
            host->target = app->host.targetName;
        }
    }
    // The monitorable is a member of the application object, so the caller does not own it.
    return &app->monitorable;
}

// Ends the life of the monitorable and of any host name or target pointer that initialization lent
// out. Sampling of the application must have stopped before.
void QEL_RoutingService_finalize_monitorable_application(QEL_RoutingService *handle)
{
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    VOZUVIServiceContext_finalizeMonitorableApplication(&service->context);
}

DDS_Boolean QEL_RoutingService_reset_monitorable_application_statistics(QEL_RoutingService *handle,
                                                                        const DDS_Duration_t *samplingPeriod)
{
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    // When both arguments are null only "self" is named in the message.
    if (service == nullptr || samplingPeriod == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, service == nullptr ? "self" : "sampling_period");
        return DDS_BOOLEAN_FALSE;
    }
    // Looks up without creating, so resetting before the monitorable was initialized is reported
    // as an error.
    VOZUVIMonitorableApplication *app = VOZUVIServiceContext_getMonitorableApplication(&service->context, DDS_BOOLEAN_FALSE);
    if (app == nullptr || !VOZUVIMonitorableApplication_resetStatistics(app, samplingPeriod)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "MonitorableApplication");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void QEL_RoutingService_collect_application_stats(QEL_RoutingService *handle, QEL_Service_Monitoring_ProcessPeriodic *process,
                                                  QEL_Service_Monitoring_HostPeriodic *host, const DDS_Duration_t *period,
                                                  const QELNtpTime *)
{
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    if (service == nullptr || process == nullptr || host == nullptr || period == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, service == nullptr ? "self" : "stats");
        return;
    }
    VOZUVIMonitorableApplication *app = VOZUVIServiceContext_getMonitorableApplication(&service->context, DDS_BOOLEAN_FALSE);
    // Before initialization there is nothing to collect, and the caller's records stay untouched
    // without a message.
    if (app == nullptr) {
        return;
    }
    auto metric = [](QEL_Service_Monitoring_StatisticVariable *v) { return v != nullptr ? &v->publication_period_metrics : nullptr; };
    // The order must match the calculator index constants, since takeSnapshot pairs entry i with
    // calculator i. A null statistic stays null and is skipped later.
    QEL_Service_Monitoring_StatisticMetrics *metrics[6] = {
        metric(process->cpu_usage_percentage), metric(process->physical_memory_kb), metric(process->total_memory_kb),
        metric(host->cpu_usage_percentage),    metric(host->free_memory_kb),        metric(host->free_swap_memory_kb)};
    VOZUVIMonitorableApplication_takeSnapshot(app, &process->uptime_sec, &host->uptime_sec, metrics, period);
}

QEL_RoutingServiceMonitorableSession *QEL_RoutingService_create_monitorable_session(QEL_RoutingService *handle,
                                                                                   const char *sessionName)
{
    // Finds the session in the service's routes and builds a monitorable for it. The caller owns
    // the result and releases it with QEL_RoutingService_delete_monitorable_session.
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    if (service == nullptr || sessionName == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, service == nullptr ? "self" : "session_name");
        return nullptr;
    }
    // The session is looked up by the fully qualified name of its configuration element.
    VOZUVISession *found = nullptr;
    // The break below leaves only the inner loop, so the test of `found` here is what ends the
    // search across routes.
    for (VOZUVIDomainRoute *r = service->domainRouteHead; r != nullptr && found == nullptr; r = r->next) {
        for (VOZUVISession *s = r->sessionHead; s != nullptr; s = s->next) {
            // Two spellings match: "routeA::sessionB" built from both configuration names, and the
            // bare "sessionB". A bare name used in several routes selects the first one in list
            // order. The composed name is cut at 511 characters.
            char name[512];
            snprintf(name, sizeof name, "%s::%s", r->configuration != nullptr ? r->configuration->name : "",
                     s->configuration != nullptr ? s->configuration->name : "");
            if (strcmp(name, sessionName) == 0 ||
                (s->configuration != nullptr && s->configuration->name != nullptr && strcmp(s->configuration->name, sessionName) == 0)) {
                found = s;
                break;
            }
        }
    }
    if (found == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "session not found with fully qualified name=",
                        sessionName);
        return nullptr;
    }
    VOZUVIMonitorableSession *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, VOZUVIMonitorableSession)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VOZUVIMonitorableSession)));
        return nullptr;
    }
    // A failed initialize has already released what the object held, so only the structure is left
    // to free.
    if (!VOZUVIMonitorableSession_initialize(self, &service->context, found,
                                             &found->configuration->entityMonitoring.statisticsSamplingPeriod)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Takes no lock, so no sampling or collecting of this session may still be running. The service
// handle is not used.
void QEL_RoutingService_delete_monitorable_session(QEL_RoutingService *, QEL_RoutingServiceMonitorableSession *monitorable)
{
    if (monitorable == nullptr) {
        return;
    }
    VOZUVIMonitorableSession_finalize(monitorable);
    QELOsapiHeap_freeStructure(monitorable);
}

void QEL_RoutingService_collect_monitorable_session_stats(QEL_RoutingServiceMonitorableSession *monitorable,
                                                          QEL_Service_Monitoring_ThreadPeriodicSeq *threads,
                                                          const DDS_Duration_t *period, const QELNtpTime *)
{
    if (monitorable == nullptr) {
        return;
    }
    // takeSnapshot expects the lock to be held, because it reads the arrays that sampling may
    // move. It also checks `threads` and `period`; its result is dropped, so the caller gets no
    // sign of a failure.
    lock(monitorable->context);
    VOZUVIMonitorableSession_takeSnapshot(monitorable, threads, period);
    unlock(monitorable->context);
}

}  // extern "C"
