#pragma once
// What the application main loop asks of the object that the interface description creates.

namespace tallowick::platform {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Once the interface is connected.
    virtual void awakeFromNib() = 0;
    // Before the first event is delivered.
    virtual void applicationWillFinishLaunching() = 0;
    // Asked before the program ends at the user's request from outside the wizard's own
    // buttons (the close box of a window whose button is disabled); false keeps it running.
    virtual bool applicationShouldTerminate() { return true; }
};

} // namespace tallowick::platform
