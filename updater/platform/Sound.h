#pragma once
// The system beep (NSBeep).

namespace tallowick::platform {

class Sound {
public:
    virtual ~Sound() = default;
    virtual void beep() = 0;
};

// Rings the terminal bell on standard error when it is a terminal.
class TerminalSound : public Sound {
public:
    void beep() override;
};

// Rings nothing: for a program nobody sits in front of.
class SilentSound : public Sound {
public:
    void beep() override {}
};

} // namespace tallowick::platform
