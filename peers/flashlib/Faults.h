#pragma once
// Fault switches of the platform flashing libraries, so that tests can make flashing fail in
// each way the updater must survive. Each is read from the environment and, overriding it, from
// the file "/tmp/tallowick/flash.faults" under the root (one NAME=VALUE a line, '#' starts a
// comment). Both are read again at every entry point call, so a test can change the file while
// the updater runs.
//
//   FLASH_INITIALIZE_RESULT=N      initialize answers the byte N (after its usual work)
//   FLASH_REGISTER_RESULT=N        registrEvent answers N
//   FLASH_CHECK_PLATFORM_RESULT=N  checkPlatform answers N
//   FLASH_DOWNLOAD_RESULT=N        download answers N after a complete run (else 1)
//   FLASH_FAIL_AT_STAGE=S          download reports stage S of its sequence, then reports the
//   FLASH_FAIL_WITH=E              stage E (default 17; any number, out of range ones too) and
//                                  answers 0
//   FLASH_UNPLUG_AT_STAGE=S        at stage S the modem is pulled out; its port fails, download
//                                  reports 19 and answers 0
//   FLASH_STAGE_DELAY_MS=MS        a pause after each stage
//   FLASH_REPORTS_PER_STAGE=N      N reports per stage instead of 1 (a flood)
//   FLASH_TWO_THREADS=1            each stage's reports are made from two threads at once
//   FLASH_REPORT_AFTER_RESULT=N    once download has answered (whatever its answer), a thread of
//                                  the library reports stage 17 at 5 % N more times: the first
//                                  about 100 ms later, then one every 10 ms; the library
//                                  then stays loaded until the process ends, so that the
//                                  thread's code stays mapped however early it is closed
//   FLASH_NEVER_RETURN=1           download reports its first stage, then hangs: it never
//                                  returns (it sleeps, it does not spin)

#include <optional>

namespace tallowick::peers {

struct Faults {
    std::optional<int> initializeResult;
    std::optional<int> registerResult;
    std::optional<int> checkPlatformResult;
    std::optional<int> downloadResult;
    std::optional<int> failAtStage;
    int failWith = 17;
    std::optional<int> unplugAtStage;
    int stageDelayMs = 0;
    int reportsPerStage = 1;
    bool twoThreads = false;
    int reportsAfterResult = 0;
    bool neverReturn = false;
};

constexpr const char* kFaultsFile = "/tmp/tallowick/flash.faults";

Faults readFaults();

} // namespace tallowick::peers
