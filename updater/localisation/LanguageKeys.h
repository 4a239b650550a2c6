/*
 * Keeps every language key in three X-macro lists, so that the named constants and the key arrays
 * are built from the same entries and cannot drift apart. Each list is expanded twice. The first
 * pass defines a char array constant whose text is its own identifier. The second pass turns each
 * identifier into a string_view element of an array. kFirmwareStageKeys holds the flashing-stage
 * keys alone. kLanguageKeys holds the text keys, then the size header, then the stage keys, then
 * the accessible keys. The static_asserts fix the counts, so changing a list without changing its
 * count stops the build.
 */
#pragma once
// Every language key the program looks up. Each key is a constant of the same name in
// `langkey` (the one exception: "Size(Byte)" is langkey::SizeByte); kLanguageKeys lists them
// all. The language files carry exactly these keys.

#include <cstddef>
#include <iterator>
#include <string_view>

// Window titles, buttons, labels, column headers, status and progress lines.
#define TALLOWICK_TEXT_KEYS(X)                                                                     \
    X(CM_UPDATER_CAPTION_STR)                                                                      \
    X(CM_UPDATER_STR_OK)                                                                           \
    X(CM_UPDATER_STR_CANCEL)                                                                       \
    X(CM_UPDATER_STR_NEXT)                                                                         \
    X(CM_UPDATER_STR_UPDATE)                                                                       \
    X(CM_UPDATER_STR_BACK)                                                                         \
    X(Kind)                                                                                        \
    X(Version)                                                                                     \
    X(Priority)                                                                                    \
    X(Language)                                                                                    \
    X(CM_UPDATE_DOWNLOAD_STR)                                                                      \
    X(CM_UPDATE_UPDATEFIRMWARE_STR)                                                                \
    X(CM_UPDATE_UPDATECM_STR)                                                                      \
    X(CM_UPDATE_UPDATEEND_STR)                                                                     \
    X(CM_UPDATER_NOTFOUND_DEVICE_STR)                                                              \
    X(CM_UPDATE_CLOSEUI_STR)                                                                       \
    X(CM_UPDATER_UPDATE_KEEPPOWER_STR)                                                             \
    X(CM_UPDATER_REINSERT_DEVICE_STR)                                                              \
    X(CM_UPDATER_CHECKSTATE_LOCALVERSION_STR)                                                      \
    X(CM_UPDATER_CHECKSTATE_SERVICEVERSION_STR)                                                    \
    X(CM_UPDATER_CHECKSTATE_DOWNLOADING_STR)                                                       \
    X(CM_UPDATER_CHECKSTATE_DOWNLOADSUCCEED_STR)                                                   \
    X(CM_UPDATER_CHECKSTATE_DOWNLOADFAILED_STR)                                                    \
    X(CM_UPDATER_CHECKSTATE_DOWNLOADREFUSED_STR)                                                   \
    X(CM_UPDATER_CHECKSTATE_NODOWNLOAD_STR)                                                        \
    X(CM_UPDATER_CHECK_VERSION_FAILED_STR)                                                         \
    X(CM_UPDATER_CHECKSTATE_ILLEGAL_ID_STR)                                                        \
    X(CM_UPDATER_CHECKSTATE_NOTFOUND_PACKAGE_STR)                                                  \
    X(CM_UPDATER_CHECKSTATE_NOTFOUND_VERSION_STR)                                                  \
    X(CM_UPDATER_CONFIRM_UPDATE_STR)                                                               \
    X(CM_UPDATER_VERSION_STR)                                                                      \
    X(CM_UPDATER_DESCRIPTION_STR)                                                                  \
    X(CM_UPDATER_STARTUPDATE_CM_STR)                                                               \
    X(CM_UPDATER_UNZIP_PACKAGE_STR)                                                                \
    X(CM_UPDATER_BACKUPVERSION)                                                                    \
    X(CM_UPDATER_UPDATE_CM_STR)                                                                    \
    X(CM_UPDATER_STARTROLLBACK_STR)                                                                \
    X(CM_UPDATER_UPDATESUCCESS)                                                                    \
    X(CM_UPDATER_UPDATE_CM_FAILED_STR)                                                             \
    X(CM_UPDATER_UNZIP_FAILED_STR)                                                                 \
    X(CM_UPDATER_BACKUPVERSION_FAILED)                                                             \
    X(CM_UPDATER_ROLLBACK_FAILED_STR)                                                              \
    X(CM_UPDATE_AUTHFAILED_STR)                                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR)                                                      \
    X(CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR)                                                       \
    X(CM_UPDATER_INHIBIT_FIRMWARE_STR)                                                             \
    X(CM_UPDATER_INHIBIT_CM_STR)

// The texts of the flashing stages, in the order of the stage table's first use of each.
#define TALLOWICK_FIRMWARE_STAGE_KEYS(X)                                                           \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_EFS_STR)                                                     \
    X(CM_UPDATER_UPDATE_FIRMWARE_ENTER_STATUE_STR)                                                 \
    X(CM_UPDATER_UPDATE_FIRMWARE_CLOSE_AUTORUN_STR)                                                \
    X(CM_UPDATER_UPDATE_FIRMWARE_RESET_DMP_STR)                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_BACKUP_NV_STR)                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_ENTER_QUAL_STR)                                                   \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_ARMPRG_STR)                                                  \
    X(CM_UPDATER_UPDATE_FIRMWARE_SKIP_ARMPRG_STR)                                                  \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_TABLE_STR)                                                   \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_QCSBL_STR)                                                   \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_OEMSBL_STR)                                                  \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_VERSION_STR)                                                 \
    X(CM_UPDATER_UPDATE_FIRMWARE_RESET_SDP_STR)                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_RESTORE_NV_STR)                                                   \
    X(CM_UPDATER_UPDATE_FIRMWARE_CLOSE_STR)                                                        \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_FAIL_STR)                                                   \
    X(CM_UPDATER_UPDATE_FIRMWARE_SUCCESS_STR)                                                      \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_NOPHONE_STR)                                                \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_OPENFILEFAIL_STR)                                           \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_CREATENVFAIL_STR)                                           \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_BACKUPFAIL_STR)                                             \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_SWITCHFAIL_STR)                                             \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_HANDFAIL_STR)                                               \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_ALARMPRGFAIL_STR)                                           \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_SKIPFAIL_STR)                                               \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_DLFAIL_STR)                                                 \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_RESETFAIL_STR)                                              \
    X(CM_UPDATER_UPDATE_FIRMWARE_ERROR_RESORFAIL_STR)                                              \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_DBL_STR)                                                     \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_FSBL_STR)                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_OSBL_STR)                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_DSP1_STR)                                                    \
    X(CM_UPDATER_UPDATE_FIRMWARE_DOWN_DSP2_STR)

// What a screen reader tells of the windows and controls beyond their shown texts: the names
// of the windows, sheets and controls without a text of their own, and the states of the
// update window's steps.
#define TALLOWICK_ACCESSIBLE_KEYS(X)                                                               \
    X(CM_UPDATER_A11Y_WAIT_WND_STR)                                                                \
    X(CM_UPDATER_A11Y_NEWVERSION_WND_STR)                                                          \
    X(CM_UPDATER_A11Y_MODULESEL_WND_STR)                                                           \
    X(CM_UPDATER_A11Y_UPDATE_WND_STR)                                                              \
    X(CM_UPDATER_A11Y_NODEVICE_SHEET_STR)                                                          \
    X(CM_UPDATER_A11Y_CLOSEUI_SHEET_STR)                                                           \
    X(CM_UPDATER_A11Y_KEEPPOWER_SHEET_STR)                                                         \
    X(CM_UPDATER_A11Y_REINSERT_SHEET_STR)                                                          \
    X(CM_UPDATER_A11Y_WAITINFO_STR)                                                                \
    X(CM_UPDATER_A11Y_PACKAGEINFO_STR)                                                             \
    X(CM_UPDATER_A11Y_PACKAGE_TABLE_STR)                                                           \
    X(CM_UPDATER_A11Y_PACKAGE_DESCRIPTION_STR)                                                     \
    X(CM_UPDATER_A11Y_PROCESSINFO_STR)                                                             \
    X(CM_UPDATER_A11Y_PROGRESS_STR)                                                                \
    X(CM_UPDATER_A11Y_ELAPSED_STR)                                                                 \
    X(CM_UPDATER_A11Y_STEP_PENDING_STR)                                                            \
    X(CM_UPDATER_A11Y_STEP_CURRENT_STR)                                                            \
    X(CM_UPDATER_A11Y_STEP_DONE_STR)                                                               \
    X(CM_UPDATER_A11Y_STEP_SKIPPED_STR)

namespace tallowick::langkey {

// The # operator makes the constant's text its own identifier, so X(Kind) becomes inline constexpr
// char Kind[] = "Kind";. Because the variable is inline, there is one object for the whole
// program, however many files include this header. Because it is constexpr, the text is available
// at compile time to the string_view arrays below.
#define TALLOWICK_LANGKEY_CONSTANT(name) inline constexpr char name[] = #name;
// All three lists are expanded in the same namespace. A key written twice, within one list or
// across lists, would define the same name twice and fail to compile, so every key in the lists is
// distinct.
TALLOWICK_TEXT_KEYS(TALLOWICK_LANGKEY_CONSTANT)
TALLOWICK_FIRMWARE_STAGE_KEYS(TALLOWICK_LANGKEY_CONSTANT)
TALLOWICK_ACCESSIBLE_KEYS(TALLOWICK_LANGKEY_CONSTANT)
#undef TALLOWICK_LANGKEY_CONSTANT

// Header of the package table's size column.
inline constexpr char SizeByte[] = "Size(Byte)";

// Each identifier here names the constant defined above, not a fresh literal. The string_view
// therefore points at that constant's storage, which lasts for the whole program, and its length
// excludes the terminator ("Kind" gives length 4). The trailing comma lets a whole list expand
// straight into a braced initializer.
#define TALLOWICK_LANGKEY_ENTRY(name) std::string_view(name),
// Holds only the 33 flashing-stage keys, in list order. Index 0 is
// CM_UPDATER_UPDATE_FIRMWARE_DOWN_EFS_STR, index 15 is CM_UPDATER_UPDATE_FIRMWARE_ERROR_FAIL_STR
// and index 32 is CM_UPDATER_UPDATE_FIRMWARE_DOWN_DSP2_STR.
inline constexpr std::string_view kFirmwareStageKeys[] = {
    TALLOWICK_FIRMWARE_STAGE_KEYS(TALLOWICK_LANGKEY_ENTRY)};

// The order is fixed: text keys at 0 to 46, the size header at 47, stage keys at 48 to 80 and
// accessible keys at 81 to 99. SizeByte is written out by hand because "Size(Byte)" is not a valid
// identifier and so cannot go through a list. Its explicit comma separates it from the stage
// entries that follow. The comma after the last accessible entry is allowed before the closing
// brace of an initializer.
inline constexpr std::string_view kLanguageKeys[] = {
    TALLOWICK_TEXT_KEYS(TALLOWICK_LANGKEY_ENTRY) std::string_view(SizeByte),
    TALLOWICK_FIRMWARE_STAGE_KEYS(TALLOWICK_LANGKEY_ENTRY)
        TALLOWICK_ACCESSIBLE_KEYS(TALLOWICK_LANGKEY_ENTRY)};
#undef TALLOWICK_LANGKEY_ENTRY

// Stops compilation when a key is added to or removed from the stage list unless this count is
// changed with it.
static_assert(std::size(kFirmwareStageKeys) == 33);
// The sum is spelled out by part: 48 is the 47 text keys plus SizeByte, 33 the stage keys and 19
// the accessible keys, 100 in all. The identifiers are distinct, and "Size(Byte)" cannot be one of
// them, so the 100 entries are also 100 different keys.
static_assert(std::size(kLanguageKeys) == 48 + 33 + 19);

} // namespace tallowick::langkey
