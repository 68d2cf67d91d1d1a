#pragma once

#include "disc/container_reader.h"
#include "disc/file_table.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gravik {

// Opens a WIA or RVZ image of a GameCube disc as the plain disc it holds. Every
// header hash is checked and every table is read and weighed against the file before
// this returns, so that a damaged file is told before anything is written.
//
// Opened: the reader; it reads `file` from worker threads too (so `file` must allow
// reads from several threads at once, as a pread-based source does) and must not
// outlive it. Damaged: `error` holds what is wrong, in words for the end of "The
// compressed image "FILE" is damaged: ", or is empty when the file itself could not
// be read. Unsupported: the container is one this reader does not decode (a later
// version, a compression method it does not know, chunks over 64 MiB), with `error`
// saying which, in words. A Wii disc opens: its raw data, where its header is, reads
// as usual, so that it keeps its own verdict; a read inside a partition is short.
std::unique_ptr<ContainerReader> openWiaReader(const ImageSource& file, std::uint64_t fileSize,
                                               ContainerOpen& result, std::string& error);

} // namespace gravik
