// The sample game's sounds, computed like its pictures.
#pragma once
#include <string>

// Writes dawn.ogg (the music, a loop of eight seconds) and chime.wav (the keepsake's chime)
// into the folder; false when a file cannot be written.
bool writeSampleSounds(const std::string &folder);
