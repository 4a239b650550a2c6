#pragma once
// The binary records shared with the platform flashing libraries: the callbacks handed to a
// library and the library's entry points. Order and pointer width bind.

#include <cstddef>
#include <cstdint>

extern "C" {

struct _IDownloadEvent {
    void* NotifyUIChange;
    void* CallbackFun_Open;
    void* CallbackFun_Close;
    void* CallbackFun_IsOpened;
    void* CallbackFun_ReadData;
    void* CallbackFun_SendData;
    void* CallbackFun_ReadDataWaiting;
};

struct _UIDownloadEvent {
    void* download;
    void* initialize;
    void* registerEvent;
    void* checkPlatform;
};

// What the library passes to NotifyUIChange: the program reads the stage and the percentage.
struct _DownloadInfo {
    std::int32_t reserved1;
    std::int32_t reserved2;
    std::int32_t stage;
    std::int32_t percent;
};

// Each entry point takes one pointer and answers one byte; 1 is success.
typedef unsigned char (*FlashingEntryPoint)(void*);
typedef int (*NotifyUIChangeFunction)(void*);
}

static_assert(sizeof(_IDownloadEvent) == 7 * sizeof(void*));
static_assert(offsetof(_IDownloadEvent, NotifyUIChange) == 0);
static_assert(offsetof(_IDownloadEvent, CallbackFun_Open) == 1 * sizeof(void*));
static_assert(offsetof(_IDownloadEvent, CallbackFun_Close) == 2 * sizeof(void*));
static_assert(offsetof(_IDownloadEvent, CallbackFun_IsOpened) == 3 * sizeof(void*));
static_assert(offsetof(_IDownloadEvent, CallbackFun_ReadData) == 4 * sizeof(void*));
static_assert(offsetof(_IDownloadEvent, CallbackFun_SendData) == 5 * sizeof(void*));
static_assert(offsetof(_IDownloadEvent, CallbackFun_ReadDataWaiting) == 6 * sizeof(void*));
static_assert(sizeof(_UIDownloadEvent) == 4 * sizeof(void*));
static_assert(offsetof(_UIDownloadEvent, download) == 0);
static_assert(offsetof(_UIDownloadEvent, initialize) == 1 * sizeof(void*));
static_assert(offsetof(_UIDownloadEvent, registerEvent) == 2 * sizeof(void*));
static_assert(offsetof(_UIDownloadEvent, checkPlatform) == 3 * sizeof(void*));
static_assert(offsetof(_DownloadInfo, stage) == 8 && offsetof(_DownloadInfo, percent) == 12);
