// Roles over the default bindings, rebinding, Lua override masks and taps as clicks.
#include "input/VeltaneTouch.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"

#include <gtest/gtest.h>

#include "input/FakeInputSampler.h"
#include "platform/Clock.h"
#include "resource/Serializer.h"

using namespace veltane;
using test::FakeInputSampler;

namespace {

// The config is built over the input object. Role queries therefore read the key states that
// frame() samples from the fake.
struct KeyConfigTest : ::testing::Test {
    FakeInputSampler sampler;
    CVeltane::CVeltaneInput input{1, &sampler};
    CVeltane::CVeltaneKeyConfig config{&input};
    uint32_t now = 1000;

    // Each frame advances the clock by 16 ms before sampling, so no two frames share a time.
    void frame() { input.update(now += 16); }
};

} // namespace

// With 18 and 13 down together, role 0 does not fire. The keys are then cleared for one frame, so
// that 13 alone comes back as a new press.
TEST_F(KeyConfigTest, AltEnterDoesNotConfirmButEnterDoes) {
    sampler.keysDown = {18, 13};
    frame();
    EXPECT_FALSE(config.isTriggered(0));
    sampler.keysDown.clear();
    frame();
    sampler.keysDown = {13};
    frame();
    EXPECT_TRUE(config.isTriggered(0));
    EXPECT_TRUE(config.isTriggered(4));
    EXPECT_FALSE(config.isTriggered(3));
}

TEST_F(KeyConfigTest, DefaultRolesAnswerTheirKeysAndWheel) {
    struct Case {
        int32_t code; // 136/137: a wheel step
        std::set<int32_t> roles;
    } cases[] = {
        {32, {3, 4, 10, 11, 13}},     {65, {4, 9, 10, 11, 13}}, {27, {1, 2, 4, 6, 10, 11, 13}},
        {136, {4, 5, 7, 10, 11, 13}}, {137, {0, 4, 8, 10, 13}},
    };
    // For each code, every role from 0 to 16 is checked. Two frames with no keys end the previous
    // press before the code is given on the third frame.
    for (const Case &c : cases) {
        for (int32_t role = 0; role <= 16; ++role) {
            sampler.keysDown.clear();
            frame();
            frame();
            // Codes 136 and 137 go in as a wheel step rather than as a held key.
            if (c.code == 136 || c.code == 137)
                input.setWheelEvent(c.code == 136);
            else
                sampler.keysDown = {c.code};
            frame();
            EXPECT_EQ(config.isTriggered(role), c.roles.count(role) != 0) << c.code << " role " << role;
        }
    }
}

// Role 14 is read as a held state through isRole14Down. Holding key 17 over two frames leaves it
// down, but the role is not triggered.
TEST_F(KeyConfigTest, Role14IsHeld) {
    sampler.keysDown = {17};
    frame();
    frame();
    EXPECT_TRUE(config.isRole14Down());
    EXPECT_FALSE(config.isTriggered(14));
    sampler.keysDown.clear();
    frame();
    EXPECT_FALSE(config.isRole14Down());
}

TEST_F(KeyConfigTest, KeysBindButtonAndWheelUntilRebound) {
    // Of {1, 136, 400, -3}, only 1 stays as a key. 136 sets the wheel-up flag, and 400 and -3 fall
    // outside 0-319 and are dropped.
    config.configureRole(15, {1, 136, 400, -3});
    EXPECT_EQ(config.getBindings().at(15), (std::set<int32_t>{1}));
    EXPECT_TRUE(config.hasWheelUp(15));
    EXPECT_FALSE(config.hasWheelDown(15));
    input.setWheelEvent(true);
    frame();
    EXPECT_TRUE(config.isTriggered(15));
    sampler.keysDown = {1};
    frame();
    EXPECT_TRUE(config.isTriggered(15));

    // An empty list removes the button and the wheel flag. Neither a fresh click nor a wheel step
    // fires role 15 after that.
    config.configureRole(15, {});
    sampler.keysDown.clear();
    frame();
    sampler.keysDown = {1};
    input.setWheelEvent(true);
    frame();
    EXPECT_FALSE(config.isTriggered(15));
    EXPECT_FALSE(config.hasWheelUp(15));
}

TEST_F(KeyConfigTest, OverrideMaskLastsOneFrame) {
    frame();
    // With this mask, key 13 reads as pressed but not as down or triggered. Role 0 asks for a
    // trigger, so it stays false until the second mask.
    input.setOverrideMask(13, 0x01 | 0x08);
    EXPECT_TRUE(input.isKeyPressed(13));
    EXPECT_FALSE(input.isKeyDown(13));
    EXPECT_FALSE(input.isKeyTriggered(13));
    EXPECT_FALSE(config.isTriggered(0)); // role queries trigger, not pressed
    input.setOverrideMask(13, 0x01 | 0x20);
    EXPECT_TRUE(config.isTriggered(0));
    // The mask lasts only until the next update. After frame() it reads 0, and the key answers
    // from the sampler again.
    frame();
    EXPECT_FALSE(input.isKeyPressed(13));
    EXPECT_EQ(input.getOverrideMask(13), 0);

    // An override beats the keyboard, even a key really pressed.
    sampler.keysDown = {13};
    // Masking every code hides the really held 13 until the next frame samples it again.
    input.setAllOverrideMasks(0x01);
    EXPECT_FALSE(input.isKeyDown(13));
    frame();
    EXPECT_TRUE(input.isKeyDown(13));
}

// Foreground window 7 is not the input's window 1, so keys read false. Switching background input
// on takes effect without a new frame.
TEST_F(KeyConfigTest, BackgroundInputKeepsAnswering) {
    sampler.keysDown = {65};
    sampler.foreground = 7;
    frame();
    EXPECT_FALSE(input.isKeyDown(65));
    input.setBackgroundInput(true);
    EXPECT_TRUE(input.isKeyDown(65));
}

namespace {

// The test clock is fixed at 5000 ms for the touch object and released on teardown.
struct TapTest : KeyConfigTest {
    TapTest() { platform::setTestTimeMs(5000); }
    ~TapTest() override { platform::clearTestTimeMs(); }
    CVeltaneTouch touch{1, &sampler, &input};

    // The normalised point (0.25, 0.5) maps to (200, 300) in the 800x600 client area.
    void finger(CMultiTouch::FingerEvent::Type type) {
        CMultiTouch::FingerEvent event;
        event.type = type;
        event.x = 0.25f;
        event.y = 0.5f;
        touch.handleFingerEvent(event);
    }
};

} // namespace

// While the finger is down, the tap holds button 1. Role 0 is triggered once, in the frame after
// the finger lifts.
TEST_F(TapTest, TapConfirmsOnReleaseAndCountsAsClick) {
    finger(CMultiTouch::FingerEvent::Down);
    frame();
    EXPECT_FALSE(config.isTriggered(0));
    EXPECT_TRUE(input.isKeyDown(1)); // the tap answers for the primary button
    EXPECT_EQ(input.getPointerPosition(), TPoint<float>(200.0f, 300.0f));
    frame();
    EXPECT_FALSE(config.isTriggered(0));
    finger(CMultiTouch::FingerEvent::Up);
    frame();
    EXPECT_TRUE(config.isTriggered(0));
    EXPECT_TRUE(input.isKeyReleased(1));
    EXPECT_FALSE(config.isTriggered(1));
    frame();
    EXPECT_FALSE(config.isTriggered(0));
}

// Bindings survive a save and load, but wheel flags do not. Role 0 was saved without a wheel, yet
// the loaded config keeps its own wheel-down flag.
TEST_F(KeyConfigTest, SavedBindingsRoundTripWithoutTheWheelFlags) {
    config.configureRole(0, {32}); // Space only, and no wheel
    config.configureRole(15, {65, 2});
    CSerializer writer;
    config.serialize(writer);
    std::shared_ptr<CMemory> saved = writer.finish();

    CVeltane::CVeltaneKeyConfig loaded(&input);
    ASSERT_TRUE(loaded.hasWheelDown(0));
    CSerializer reader;
    reader.load(saved);
    loaded.deserialize(reader);
    EXPECT_EQ(loaded.getBindings(), config.getBindings());
    EXPECT_TRUE(loaded.hasWheelDown(0)); // the loaded configuration keeps its own wheel flags

    // A stream without the bindings field leaves the bindings alone.
    CSerializer other;
    // A stream with only an unrelated int32 field has no bindings to read, so deserialize leaves
    // the defaults in place.
    other.writeInt32(7, 2);
    CSerializer otherReader;
    otherReader.load(other.finish());
    CVeltane::CVeltaneKeyConfig untouched(&input);
    const CKeyConfig::Bindings defaults = untouched.getBindings();
    untouched.deserialize(otherReader);
    EXPECT_EQ(untouched.getBindings(), defaults);
}

TEST_F(KeyConfigTest, SavedBindingsTravelAsANestedObject) {
    config.configureRole(3, {13, 137});
    CSerializer writer;
    writer.writeInt32(99, 1);
    // The config is written as a nested object under id 4, after an unrelated field. readObject
    // with the same id finds it.
    writer.writeObject(config, 4);
    CSerializer reader;
    reader.load(writer.finish());
    CVeltane::CVeltaneKeyConfig loaded(&input);
    reader.readObject(loaded, 4);
    // The 137 in the configured list became a wheel flag, which is not saved, so role 3 loads with
    // key 13 only.
    EXPECT_EQ(loaded.getBindings().at(3), (std::set<int32_t>{13}));
    EXPECT_FALSE(loaded.hasWheelDown(3)); // defaults of role 3 have no wheel; flags are not saved
}
