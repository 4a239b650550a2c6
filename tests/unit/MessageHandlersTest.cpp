/*
 * Drives the controller's message handling through the fixture's send and channel. Covers which
 * command numbers are dispatched and how numbers and booleans are read from loosely typed values.
 * Also covers which malformed events are dropped and with what log line, and when a wrongly typed
 * key drops a message or counts as missing. The last checks are that a request outside the idle
 * state is ignored and messages are handled in the order sent. Each case clears the log sink and
 * compares the lines the handler wrote.
 */
#include <gtest/gtest.h>

#include "ControllerFixture.h"

using namespace tallowick;
using namespace tallowick::test;
using tallowick::plist::Dictionary;
using tallowick::plist::Value;

namespace {

class MessageHandlersTest : public ControllerFixture {
protected:
    // The controller is started before clearing the sink and the fakeagent record, so start-up
    // lines and calls reach no case.
    MessageHandlersTest() {
        startController();
        logSink->clear();
        fakeagent::reset();
    }

    // Builds an event whose one parameter carries data; the default class and ID are the ones
    // handled, as the cases that change either one and get no line show.
    platform::AppleEvent eventWith(const std::string& data, const char* cls = "GURL",
                                   const char* id = "GURL") {
        platform::AppleEvent e;
        e.eventClass = *platform::fourCharCode(std::string_view(cls));
        e.eventID = *platform::fourCharCode(std::string_view(id));
        e.parameters.push_back({platform::fourCharCode("UCMS"), 0, data});
        return e;
    }
};

} // namespace

TEST_F(MessageHandlersTest, DispatchesByCommandNumberAndDropsOthersSilently) {
    struct Case {
        Value cmd;
        std::vector<std::string> log;
    };
    // A command number is read from an integer or a numeric string alike; 0, 4, 5, 8, -1 and a
    // non-numeric string produce no line at all.
    const Case cases[] = {
        {Value(1), {"quorlan:Deal the Init message", "Init Command"}},
        {Value("1"), {"quorlan:Deal the Init message", "Init Command"}},
        {Value(2), {"Update Command"}},
        {Value("2"), {"Update Command"}},
        {Value(3), {"Device State Command"}},
        {Value(4), {}},
        {Value(5), {}},
        {Value(0), {}},
        {Value(8), {}},
        {Value(-1), {}},
        {Value("two"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd.stringValue());
        logSink->clear();
        send(Dictionary{{"CMD_ID", c.cmd}});
        EXPECT_EQ(logSink->lines(), c.log);
        // Resets after each case so a command that changed the update state cannot affect the next
        // one.
        control->ResetUpdateProcess();
    }
    logSink->clear();
    // A message with no CMD_ID is dropped without a line too.
    send(Dictionary{{"OS", "no command"}});
    EXPECT_TRUE(logSink->lines().empty());
}

TEST_F(MessageHandlersTest, InitReinitialisesTheAgentInAnyState) {
    control->m_UpdateState = STATE_DOWNLOADING;
    send(Dictionary{{"CMD_ID", 1}});
    EXPECT_EQ(fakeagent::calls(), std::vector<std::string>{"Init"});
    // Init calls the agent once and leaves the update state as it was, here still downloading.
    EXPECT_EQ(control->m_UpdateState, STATE_DOWNLOADING);
}

TEST_F(MessageHandlersTest, ReadsNumbersAndBooleansByTheReadingRules) {
    struct Case {
        const char* name;
        Value mode;
        Value deviceState;
        bool waitOpens;
        bool haveDevice;
    };
    // An UPDATE_MODE of 1, "1", 1.0 or true opens the wait window, while 0 or no mode does not.
    // DEVICE_STATE reads true, 2, "YES" and 1.5 as a device, and false and 0 as none.
    const Case cases[] = {
        {"integer", Value(1), Value(true), true, true},
        {"numeric string", Value("1"), Value(false), true, false},
        {"real", Value(1.0), Value(2), true, true},
        {"boolean as mode", Value(true), Value(0), true, false},
        {"mode 0", Value(0), Value("YES"), false, true},
        {"missing mode", Value(), Value(1.5), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->m_UpdateState = STATE_IDLE;
        // The wait window is hidden first, so its visibility after send comes from this case
        // alone.
        windows.window("m_WaitWnd")->orderOut();
        Dictionary message = updateMessage(0);
        message.erase("UPDATE_MODE");
        if (!c.mode.isNull())
            message.set("UPDATE_MODE", c.mode);
        message.set("DEVICE_STATE", c.deviceState);
        send(message);
        EXPECT_EQ(windows.window("m_WaitWnd")->isVisible(), c.waitOpens);
        EXPECT_EQ(control->m_haveDevice, c.haveDevice);
    }
}

TEST_F(MessageHandlersTest, DropsEventsThatAreNotUsableMessagesWithALogLine) {
    const Dictionary init{{"CMD_ID", 1}};
    const std::string good = plist::toXml(Value(init));
    struct Case {
        const char* name;
        platform::AppleEvent event;
        bool logged;
    };
    platform::AppleEvent noParameter = eventWith(good);
    noParameter.parameters.clear();
    // Only a different class or ID is ignored silently. A matching event without the parameter, or
    // whose data is not a dictionary in an XML property list, writes exactly one line and never
    // reaches Init.
    const Case cases[] = {
        {"other event ID", eventWith(good, "GURL", "GURX"), false},
        {"other event class", eventWith(good, "XURL", "GURL"), false},
        {"no UCMS parameter", noParameter, true},
        {"not a property list", eventWith("hello"), true},
        {"an array, not a dictionary", eventWith(plist::toXml(Value(plist::Array{Value(1)}))),
         true},
        {"truncated XML", eventWith(good.substr(0, good.size() / 2)), true},
        {"a binary property list", eventWith(std::string("bplist00") + std::string(40, '\0')),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logSink->clear();
        control->handleAppleEvent(c.event, nullptr);
        EXPECT_EQ(logSink->lines().size(), c.logged ? 1u : 0u);
        EXPECT_FALSE(logSink->contains("Init Command"));
    }
    // The next good message is handled as usual.
    control->handleAppleEvent(eventWith(good), nullptr);
    EXPECT_TRUE(logSink->contains("Init Command"));
}

TEST_F(MessageHandlersTest, JudgesAMessageOnlyByTheKeysItsCommandReads) {
    const auto with = [](Dictionary message, const char* key, Value value) {
        message.set(key, std::move(value));
        return message;
    };
    const Dictionary unplugged{{"CMD_ID", 3}, {"DEVICE_STATE", false}};
    const Dictionary plugged{{"CMD_ID", 3}, {"DEVICE_STATE", true}};
    struct Case {
        const char* name;
        Dictionary message;
        const char* droppedFor; // the key named in the drop line, or null: handled
        const char* handledLine;
    };
    // OS, DEVICE_TYPE and UPDATE_MODE drop an Update message when mistyped, while UI_Language and
    // DEVICE_STATE are optional and count as missing. With DEVICE_STATE false, command 3 never
    // reads DEVICE_TYPE, so a bad type passes; with true it is read and checked.
    const Case cases[] = {
        {"client string", with(updateMessage(1), "OS", 42), "OS", nullptr},
        {"device type", with(updateMessage(1), "DEVICE_TYPE", plist::Array{}), "DEVICE_TYPE",
         nullptr},
        {"update mode", with(updateMessage(1), "UPDATE_MODE", Dictionary{}), "UPDATE_MODE",
         nullptr},
        {"optional language", with(updateMessage(1), "UI_Language", true), nullptr,
         "Update Command"},
        {"optional device state", with(updateMessage(1), "DEVICE_STATE", plist::Data{}), nullptr,
         "Update Command"},
        {"no modem: type not read", with(unplugged, "DEVICE_TYPE", plist::Array{}), nullptr,
         "Device State Command"},
        {"modem: type read", with(plugged, "DEVICE_TYPE", plist::Array{}), "DEVICE_TYPE", nullptr},
        {"device state", with(plugged, "DEVICE_STATE", plist::Array{}), "DEVICE_STATE", nullptr},
        {"installation stage", with(Dictionary{{"CMD_ID", 6}}, "UPDA_STATE", plist::Data{}),
         "UPDA_STATE", nullptr},
    };
    const std::string language = control->m_CurLang;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logSink->clear();
        // Each case starts idle, because outside the idle state a request is dropped without any
        // line, as the next test shows.
        control->m_UpdateState = STATE_IDLE;
        send(c.message);
        if (c.droppedFor) {
            EXPECT_EQ(logSink->lines(),
                      std::vector<std::string>{"Message dropped: the value of " +
                                               std::string(c.droppedFor) + " has the wrong type"});
        } else {
            EXPECT_TRUE(logSink->contains(c.handledLine));
            EXPECT_FALSE(logSink->contains("has the wrong type"));
        }
    }
    // The wrongly typed optional keys counted as missing: no language switch, no modem.
    EXPECT_EQ(control->m_CurLang, language);
    EXPECT_FALSE(control->m_haveDevice);
    // Only the two handled Update cases reached the agent.
    EXPECT_EQ(fakeagent::updateCalls().size(), 2u);
}

TEST_F(MessageHandlersTest, ARequestOutsideTheIdleStateIsDroppedWithoutALine) {
    // Even the mistyped OS writes no line here, so the state is checked before the value types.
    control->m_UpdateState = STATE_NEW_VERSION;
    Dictionary message = updateMessage(1);
    message.set("OS", 42);
    send(message);
    send(updateMessage(1));
    EXPECT_TRUE(logSink->lines().empty());
    EXPECT_TRUE(fakeagent::updateCalls().empty());
}

TEST_F(MessageHandlersTest, TwoMessagesAreHandledInTheOrderSent) {
    // Both events go through the channel, and the log shows the Update command's line before the
    // two Init lines.
    channel.deliver(platform::makeMessageEvent(updateMessage(1)));
    channel.deliver(platform::makeMessageEvent(Dictionary{{"CMD_ID", 1}}));
    EXPECT_EQ(logSink->lines(),
              (std::vector<std::string>{"Update Command", "quorlan:Deal the Init message",
                                        "Init Command"}));
}
