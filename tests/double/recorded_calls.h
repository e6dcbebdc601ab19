// Where each library function of a recording library hands its call. A
// recording library defines both; recorded_calls.cpp defines the eleven
// functions.
#pragma once

namespace pt::test {

int record(const char *name);
int record(const char *name, int value);

}
