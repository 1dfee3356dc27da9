// Whether the calling thread is the UI thread, and a way for it to handle the messages waiting for it
// while it waits for another thread.
#pragma once

bool OnUiThread();
void PumpUiMessages();
