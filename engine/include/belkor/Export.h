#pragma once
// BELKOR_EXPORT marks what libBelkor.so exports: the interface in this folder. Everything else in the
// library is built hidden.

#define BELKOR_EXPORT __attribute__((visibility("default")))
