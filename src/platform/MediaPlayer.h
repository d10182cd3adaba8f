// A media player for videos of any common format, through the FFmpeg libraries: it demuxes a
// file, decodes its video stream into BGRA pictures that the caller draws and its audio
// stream into PCM, paced by the millisecond clock, and reports the end as an event (posting a
// window message so that the owner learns of it). Main thread only: decoding happens in
// update, which the owner calls once per frame.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Message.h"

namespace veltane {
namespace platform {

class CMediaPlayer {
public:
    // The only event: everything has been shown and heard.
    static constexpr int32_t EVENT_COMPLETE = 1;

    CMediaPlayer();
    ~CMediaPlayer();
    CMediaPlayer(const CMediaPlayer &) = delete;
    CMediaPlayer &operator=(const CMediaPlayer &) = delete;

    // What the owner allows the pictures of the file it opens. The libraries themselves are
    // held to the player's caps of a picture while they open and decode: the owner's gate
    // (admit) judges each picture's exact size below them.
    struct PictureLimits {
        // The probe reads the container alone and decodes nothing, for a file whose pictures
        // are bounded: a stream that the file shows only while it is probed would be decoded
        // there beyond any bound given to the decoders.
        bool probeWithoutDecoding = false;
        // Asked with the size of each picture the video decoder is about to make, before any of
        // its pixels are made, when it differs from the size last allowed (the size the stream
        // declares is asked first, before the decoder opens), and the bytes the player holds for
        // pictures of that size (the decoded pictures it keeps and the one converted for
        // drawing). False refuses it: the open fails, or the video ends at once, its sound too,
        // as played out. Empty: only the player's own caps.
        std::function<bool(int32_t width, int32_t height, uint64_t heldBytes)> admit;
    };

    // Opens an OS path (closing what was open), found as openFileForReading finds files
    // (other spellings of its letters too). Only a regular file is opened, once and without
    // waiting; the decoder reads that open file and opens no name itself, neither this one
    // again nor any other that the file names (playlists, segment lists, references). True on
    // failure: the file is missing or no regular file, cannot be read as media, or neither a
    // video nor an audio stream of it can be decoded, or its picture was refused. mayRead, when
    // given, is asked about the real path of the file as it was opened ("" when that cannot be
    // told) before anything of it is read: false fails the open. limitsFor, when given, is then
    // asked with the same path for the limits of the file's pictures. What the libraries read
    // and analyse to learn the file's streams while it opens is bounded in bytes, in the time
    // of the media and in the number of streams.
    bool open(const std::string &osPath,
              const std::function<bool(const std::string &openedRealPath)> &mayRead = nullptr,
              const std::function<PictureLimits(const std::string &openedRealPath)> &limitsFor = nullptr);
    // Stops and forgets everything, events included.
    void close();
    bool isOpen() const;
    // Where events are announced: message is posted to window (with wParam and lParam 0)
    // each time one is queued. NullWindow announces nothing.
    void setNotifyWindow(WindowHandle window, uint32_t message);
    // Hundredths of a decibel, as the audio device takes them (0 as recorded).
    void setVolume(int32_t hundredthsOfDb);
    // Starts playing: the clock of the video starts now.
    void run();
    // Plays on to the clock: makes the picture that is due the current one and keeps the
    // sound ahead of what is heard; queues EVENT_COMPLETE once when both have played out.
    void update();
    // Takes the oldest queued event; false when there is none.
    bool getEvent(int32_t &event);

    // The picture size of the video stream, 0 x 0 for a file without one.
    int getVideoWidth() const;
    int getVideoHeight() const;
    // The current picture as BGRA rows (alpha 255), null before the first; the serial number
    // changes with every new picture.
    const uint8_t *getPicture(int &width, int &height, int &pitch) const;
    uint32_t getPictureSerial() const;

    // Test seam: called with the path once open holds the file, before anything is read from
    // it, on the calling thread. Empty: nothing is called.
    static void setHeldHook(std::function<void(const std::string &osPath)> hook);

private:
    struct State;
    std::unique_ptr<State> state;
    WindowHandle notifyWindow = NullWindow;
    uint32_t notifyMessage = 0;
    int32_t volume = 0;
};

} // namespace platform
} // namespace veltane
