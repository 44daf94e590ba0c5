#pragma once

#include <mupdf/fitz.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace xps2img {

// The images of one display list, each decoded once however many threads
// draw bands of it at the same time. MuPDF keeps a decoded image in its store,
// but bands drawn side by side all miss it at the same moment, and each
// decodes the whole image. The first band to draw an image decodes it into the store, alone; a
// band that comes to it meanwhile waits for that, then finds it kept. (Kept
// as long as the store has room: a band that misses it decodes it itself.)
class DecodeOnce {
public:
    // Whether this thread is to decode the image: the first to draw it, or
    // the next after a decode that failed. Else, returns once it is decoded,
    // or at once when it is left to each band.
    bool enter(const fz_image* image);
    // The decoding begun with enter() returning true ended. A failed one (the
    // memory may have been short beside the other bands) is tried once more
    // in turn; after that, each band tries for itself, at once, so that an
    // image that cannot be decoded does not make the bands wait for each
    // other's failures one by one.
    void leave(const fz_image* image, bool decoded);

private:
    enum class State { Waiting, Decoding, Decoded, EachBand };
    static constexpr int kTurnsAfterFailure = 1;
    struct Entry {
        const fz_image* image = nullptr;
        State state = State::Waiting;
        int failures = 0;
    };
    Entry* find(const fz_image* image);

    std::mutex m_lock;
    std::condition_variable m_decoded;
    // A page's images are few; past this many, each band decodes an image
    // for itself, as if it drew alone.
    std::array<Entry, 64> m_images;
    size_t m_count = 0;
};

// The images that the draw device (made with the identity transform) draws
// take their turn in decodes, which outlives the device, until another device
// is given on this thread. The device must draw on this thread, as a device
// does on the thread that runs the list into it. MuPDF draws every image of an
// XPS page with fill_image (image brushes, their tiles and opacity masks alike).
void decodeOnceIn(fz_device* drawDevice, DecodeOnce& decodes);

} // namespace xps2img
