#pragma once

#include "messages/messages.h"

namespace ostrel {

// Sends one message to the window, then asks it for a new frame. A message
// whose receiver is gone is dropped without a word; the repaint still goes out.
inline void post_to_gui(const WorkerSender& sender, RepaintHandle& repaint, WorkerMsg message) {
    (void)sender.send(std::move(message));
    repaint.request_repaint();
}

}  // namespace ostrel
