// The sample game's video and its mask (Ogg Theora), written into a folder.
#pragma once
#include <string>

// Writes star.ogv and star_m.ogv into folder; false on failure.
bool writeSampleVideo(const std::string &folder);
