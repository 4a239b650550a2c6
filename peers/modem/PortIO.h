#pragma once
// What passes between the port I/O library (dunLib.dylib) and the platform flashing
// libraries: the six port functions they reach through the callback record, and the progress
// record a platform library hands to the record's NotifyUIChange.
//
// The modem behind the port speaks lines ending in "\r"; each command is answered by lines
// ending in "\r\n", the last of them "OK" or "ERROR":
//   "AT"                 OK
//   "ATI"                "MODEL: <model>", "REVISION: <firmware version>", OK
//   "AT^BEGIN=<n>"       starts taking a firmware image of n bytes
//   "AT^DATA=<hex>"      the next bytes of the image, two hex digits a byte
//   "AT^COMMIT=<ver>"    once all n bytes came, the modem runs firmware <ver>

#include <cstdint>

extern "C" {

// 1 when the port opened (a modem is plugged in), 0 otherwise.
using PortOpenFunction = int (*)();
// 1; closing a closed port does nothing.
using PortCloseFunction = int (*)();
// 1 while the port is open and its modem still plugged in, else 0.
using PortIsOpenFunction = int (*)();
// Bytes taken (all of them), or -1 when the port is not open or its modem was pulled out.
using PortSendDataFunction = int (*)(const void* data, int length);
// Bytes copied into the buffer (0 when nothing waits), or -1 as for sending.
using PortReadDataFunction = int (*)(void* buffer, int capacity);
// Bytes waiting to be read, or -1 as for sending.
using PortReadDataWaitingFunction = int (*)();

// The progress record: the updater reads only `stage` and `percent`.
struct FlashReport {
    std::int32_t platform; // the reporting library's platform id
    std::int32_t sequence; // counts the library's reports, from 0
    std::int32_t stage;
    std::int32_t percent;
};

using NotifyFunction = int (*)(void* report);
}
