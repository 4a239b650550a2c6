/*
 * Wraps dlopen, dlsym, dlerror and dlclose, opening each library by its path under the file system
 * root; symbol and close pass a null handle through without calling the system.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include "platform/FileSystem.h"

namespace tallowick::platform {

void* PosixDynamicLibrary::open(std::string_view systemPath) {
    return ::dlopen(m_fs.resolve(systemPath).c_str(), RTLD_NOW);
}

void* PosixDynamicLibrary::symbol(void* handle, const char* name) {
    if (!handle)
        return nullptr;
    return ::dlsym(handle, name);
}

std::string PosixDynamicLibrary::lastError() {
    const char* error = ::dlerror();
    return error ? error : "";
}

void PosixDynamicLibrary::close(void* handle) {
    if (handle)
        ::dlclose(handle);
}

} // namespace tallowick::platform
