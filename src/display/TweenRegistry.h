// The process-wide tween registry: owns every running tween under an id and sweeps them each frame.
#pragma once
#include <cstdint>

#include "display/Tween.h"

namespace veltane {

// Takes ownership of the tween and returns its id (from 1, never reused). A tween registered
// while a sweep runs waits in the pending table and is first updated by the next sweep. A tween
// that marked work makes is kept in the session's account while it lives; past the bound
// (trust::CMarkedObjects::charge remembers the refusal) it holds no charge and the next sweep
// completes and deletes it, so that nothing waits for it for long.
int registerTween(ITween *tween);
// The tween with this id (active table first, then pending), or null.
ITween *findTween(int id);
// Completes the tween with this id; nothing when there is none.
void completeTween(int id);
// Updates every active tween once with the frame's clock value and deletes the finished ones.
void updateTweens(uint32_t now);
// Deletes every tween of both tables (process exit, and tests).
void deleteAllTweens();

} // namespace veltane
