// The installer's progress and result messages (CMD_UE_PROCESS, CMD_UE_RESULT) through the
// controller, over the headless window set: a run of message events with values of any type,
// mixed with raw message data, in whichever state the cycle happens to be.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "BuildPaths.h"
#include "FakeAgent.h"
#include "FuzzController.h"
#include "platform/AppleEvent.h"

using namespace tallowick;

namespace {

// Enough events for any run of states a cycle goes through (progress, then a result, then
// whatever comes late); the fuzzer finds more in many short runs than in a few long ones.
constexpr int kEventsPerInput = 24;

// A controller in a root of its own, over the shipped resources.
struct Rig : fuzz::FuzzController {
    Rig() : FuzzController(test::build::resources) { start(); }
};

// A value of any property-list type, so that wrongly typed keys are exercised too.
plist::Value anyValue(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return plist::Value(in.ConsumeIntegral<std::int64_t>());
    case 1:
        return plist::Value(in.ConsumeFloatingPoint<double>());
    case 2:
        return plist::Value(in.ConsumeProbability<double>());
    case 3:
        return plist::Value(in.ConsumeBool());
    case 4:
        return plist::Value(in.ConsumeRandomLengthString(32));
    default:
        return plist::Value(plist::Array{plist::Value(in.ConsumeIntegral<int>())});
    }
}

platform::AppleEvent nextEvent(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        // Raw message data, as a sender may put anything in the frame.
        platform::AppleEvent event = platform::makeMessageEvent(plist::Dictionary{});
        event.parameters.front().data = in.ConsumeRandomLengthString(256);
        return event;
    }
    plist::Dictionary message;
    const bool result = in.ConsumeBool();
    message.set("CMD_ID", in.ConsumeIntegralInRange(0, 9) == 0
                              ? anyValue(in)
                              : plist::Value(result ? CMD_UE_RESULT : CMD_UE_PROCESS));
    for (const char* key : {"UPDA_PROCESS", "UPDA_STATE", "UPDA_RESULT"}) {
        if (in.ConsumeBool())
            message.set(key, anyValue(in));
    }
    return platform::makeMessageEvent(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // A fresh controller per input: each input is one cycle's worth of messages.
    Rig rig;
    rig.control->m_UpdateState =
        in.ConsumeIntegralInRange<std::int32_t>(STATE_IDLE, STATE_FINISHED);
    rig.control->m_SelectedModule =
        in.ConsumeIntegralInRange<std::int32_t>(MODULE_NONE, MODULE_BOTH);
    for (int i = 0; i < kEventsPerInput && in.remaining_bytes() > 0; ++i) {
        rig.channel.deliver(nextEvent(in));
        rig.loop.runPending();
        if (in.ConsumeBool())
            rig.loop.advance(in.ConsumeIntegralInRange(0, 120));
    }
    rig.control.reset();
    rig.loop.runPending();
    // The stand-in agent's record of calls would grow with every input; nothing reads it.
    fakeagent::reset();
    return 0;
}
