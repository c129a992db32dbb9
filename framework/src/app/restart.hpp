// What one image of the process leaves the next when a restart re-executes it in place: no
// descriptor but those asked for, and no child process left unreaped.
#pragma once

#include <span>

namespace framework {

// In the image about to be replaced: every descriptor from 3 up is to close at the exec,
// whoever opened it and however, except `kept`, which the new image is to receive.
void close_on_exec_except(std::span<const int> kept);

// At the start of an image: a process that already has children before it started any was
// re-executed in place, and they are its earlier image's (the web engine's helpers, which end
// once their connections close at the exec, or a program it launched). Each is reaped when it
// ends, on a thread of its own; none is stopped.
void reap_children_of_earlier_image();

} // namespace framework
