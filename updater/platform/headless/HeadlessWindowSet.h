#pragma once
// The headless window set: the shared layer with nothing drawn. The controls keep their state
// and write the trace, and a test or a scripted user clicks them as a person would (a hidden
// window's, a disabled or a sheet-covered control does nothing).

#include "platform/BackendOnly.h"

#include "platform/layer/WindowLayer.h"

namespace tallowick::platform {

class HeadlessWindowSet : public WindowLayer {
public:
    using WindowLayer::WindowLayer;
};

} // namespace tallowick::platform
