#pragma once

#include <string>
#include <string_view>

namespace tallowick::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempRoot {
public:
    TempRoot() : TempRoot("tallowick-test") {}
    // The folder's name starts with `prefix`, for whoever finds one left behind.
    explicit TempRoot(std::string_view prefix);
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace tallowick::test
