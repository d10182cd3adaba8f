// The page flip and transitions: flip shows the edited back page at once; trans flips at once,
// cross-fades, or reveals the new picture through a greyscale rule image, and makes the
// interpreter wait until the transition ends.
#include "display/ImageLoaders.h"
#include "display/SurfaceCopy.h"
#include "display/TweenRegistry.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

void CVeltane::tagFlip(CScriptBlock &, bool) {
    // A debug skip run replays the state when it ends.
    if (debugSkipTarget == 0)
        stage->flip();
}

void CVeltane::tagTrans(CScriptBlock &block, bool) {
    if (debugSkipTarget != 0)
        return;
    const std::string type = getAttribute(block, "type");
    auto enterWait = [this](int32_t status) {
        if (caret.status == STATUS_LOADING)
            return;
        caret.setStatus(status);
        setLongPressEnabled(false);
    };

    if (type == "0") {
        stage->flip();
        enterWait(STATUS_WAIT);
        // The wait ends at a later frame's check, once the clock has reached this moment (the
        // clock is never 0, which would mean no deadline).
        caret.waitUntil = platform::getTimeMs();
        return;
    }
    const uint32_t time = static_cast<uint32_t>(atoi32(getAttribute(block, "time").c_str()));
    if (type == "1") {
        stage->setTransitionState(CStage::TRANSITION_FADE);
        std::weak_ptr<ILayer> layer = stage->getTransitionLayer();
        auto *tween = new TTween<float>(
            [layer](float alpha) {
                if (std::shared_ptr<ILayer> target = layer.lock())
                    target->setAlpha(alpha);
            },
            0.0f, 1.0f, time, 0);
        transitionTweenId = registerTween(tween);
        tween->setOnComplete(transitionEnd(transitionTweenId));
        stage->getTransitionLayer()->setAlpha(0.0f);
    } else if (type == "2") {
        std::shared_ptr<ISurface> rule = decodePicture(getAttribute(block, "rule"), block.marked);
        if (!rule) {
            reportError(1, block, "%s", "エクスターナルトランジション用のルール画像が読み込めません。");
            return;
        }
        if (rule->getFormat() != SURFACE_ALPHA8) {
            reportError(
                1, block, "%s",
                "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。");
            return;
        }
        const int width = stage->getScreenWidth();
        const int height = stage->getScreenHeight();
        if (rule->getWidth() == width && rule->getHeight() == height) {
            stage->setTransitionMask(rule);
        } else {
            // A smaller rule is repeated over a screen-sized mask, made on first need.
            std::shared_ptr<ISurface> mask = stage->getTransitionMask();
            if (!mask || mask->getFormat() != SURFACE_ALPHA8 || mask->getWidth() != width ||
                mask->getHeight() != height) {
                mask = stage->getRenderer()->createSurface();
                if (mask && !mask->create(width, height, SURFACE_ALPHA8, 0))
                    mask->clear();
                stage->setTransitionMask(mask);
            }
            if (mask)
                tileSurface(*mask, *rule);
        }
        const int vague = atoi32(getAttribute(block, "vague").c_str());
        stage->setTransitionState(CStage::TRANSITION_RULE);
        stage->setTransitionVague(vague);
        stage->setTransitionProgress(-vague);
        std::weak_ptr<CStage> weakStage = stage;
        auto *tween = new TTween<int>(
            [weakStage](int step) {
                if (std::shared_ptr<CStage> target = weakStage.lock())
                    target->setTransitionProgress(step);
            },
            -vague, static_cast<int>(static_cast<uint32_t>(vague) + 255u), time, 0);
        transitionTweenId = registerTween(tween);
        tween->setOnComplete(transitionEnd(transitionTweenId));
    } else {
        return;
    }

    const std::string *input = findAttribute(block, "input");
    if (input && *input == "0")
        enterWait(STATUS_WAIT);
    else if (input && *input == "2")
        enterWait(isSkipping() ? STATUS_TRANSITION_WAIT : STATUS_WAIT);
    else
        enterWait(STATUS_TRANSITION_WAIT);
    if (caret.status != STATUS_LOADING)
        caret.waitTweenId = transitionTweenId;
}

std::function<void()> CVeltane::transitionEnd(int tweenId) {
    return [this, tweenId] {
        // Only the wait for this transition ends. A script that left it meanwhile (a handler
        // jumped away) is waiting for something else by now: the pages flip and nothing more.
        // A wait that names no tween (a restored state) is taken as this transition's.
        const bool waiting =
            caret.status == STATUS_TRANSITION_WAIT ||
            (caret.status == STATUS_WAIT && (caret.waitTweenId == 0 || caret.waitTweenId == tweenId));
        if (!waiting) {
            stage->flip();
            return;
        }
        caret.waitTweenId = 0;
        endTransition();
    };
}

} // namespace veltane
