// What the library frame keeps between calls: the status line with its
// window, and the text work buffers. One FrameState lives in the library
// context; the layers above are handed the part they use.
#ifndef KLEVIR_FRAME_FRAME_STATE_H_
#define KLEVIR_FRAME_FRAME_STATE_H_

#include "frame/status.h"
#include "frame/work_buffers.h"

namespace klevir {

struct FrameState {
  StatusLine status;
  TextBuffers text;
};

}  // namespace klevir

#endif  // KLEVIR_FRAME_FRAME_STATE_H_
