#pragma once
// Shared libraries opened at run time (dlopen, dlsym, dlerror, dlclose). The system's fixed
// library paths are resolved under the root mapping.

#include <string>
#include <string_view>

namespace tallowick::platform {

class FileSystem;

class DynamicLibrary {
public:
    virtual ~DynamicLibrary() = default;
    // dlopen of the system path with RTLD_NOW; null on failure (lastError() says why).
    virtual void* open(std::string_view systemPath) = 0;
    // dlsym; null when the symbol is missing (lastError() says why).
    virtual void* symbol(void* handle, const char* name) = 0;
    // dlerror: the text of the last failure on this thread.
    virtual std::string lastError() = 0;
    // dlclose; a null handle is left alone.
    virtual void close(void* handle) = 0;
};

class PosixDynamicLibrary : public DynamicLibrary {
public:
    explicit PosixDynamicLibrary(const FileSystem& fs) : m_fs(fs) {}
    void* open(std::string_view systemPath) override;
    void* symbol(void* handle, const char* name) override;
    std::string lastError() override;
    void close(void* handle) override;

private:
    const FileSystem& m_fs;
};

} // namespace tallowick::platform
