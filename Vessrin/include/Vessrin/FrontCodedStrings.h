#pragma once

#include "NeedsCxx17.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace vessrin::detail {

// First in, first out for strings, front coded in large chunks: when the
// scan falls behind the listing, the queue of listed paths holds much of a
// tree, and a path shares most of its bytes with the one queued before it
// (the directory). Each
// record holds how many leading bytes it shares with the previous string,
// then the length of the rest and its bytes; both counts are variable-length
// integers (LEB128: 7 bits a byte, high bit set while more follow). No heap
// block per path, and a directory is not written again for each file in it.
class FrontCodedStrings {
public:
    void push(const std::string& s)
    {
        const size_t shared = static_cast<size_t>(
            std::mismatch(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), lastPushed_.size())),
                          lastPushed_.begin())
                .first -
            s.begin());
        const size_t rest = s.size() - shared;
        const size_t need = rest + 2 * mostNumberBytes;
        if (chunks_.empty()) {
            chunks_.push_back(Chunk{std::vector<char>(std::max(chunkSize, need)), 0});
        } else if (chunks_.back().bytes.size() - chunks_.back().used < need) {
            // An empty last chunk is the only one, emptied by takes: it grows.
            if (chunks_.back().used == 0)
                chunks_.back().bytes.resize(need);
            else
                chunks_.push_back(Chunk{std::vector<char>(std::max(chunkSize, need)), 0});
        }
        Chunk& back = chunks_.back();
        char* out = putNumber(putNumber(back.bytes.data() + back.used, shared), rest);
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(shared), s.end(), out);
        back.used = static_cast<size_t>(out - back.bytes.data()) + rest;
        lastPushed_ = s;
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    std::string front() const
    {
        size_t at = readAt_;
        return record(chunks_.front(), at, lastTaken_);
    }
    std::string take()
    {
        Chunk& first = chunks_.front();
        std::string s = record(first, readAt_, lastTaken_);
        lastTaken_ = s;
        --count_;
        if (readAt_ == first.used) {
            // A chunk read to its end goes at once, or is used again when it
            // is the only one.
            if (chunks_.size() > 1)
                chunks_.pop_front();
            else
                first.used = 0;
            readAt_ = 0;
        }
        return s;
    }
    void clear() { *this = FrontCodedStrings(); }

private:
    static constexpr size_t chunkSize = size_t{64} * 1024;
    // A size_t written 7 bits a byte.
    static constexpr size_t mostNumberBytes = (sizeof(size_t) * 8 + 6) / 7;
    struct Chunk {
        std::vector<char> bytes;
        size_t used;
    };

    static char* putNumber(char* out, size_t n)
    {
        for (; n >= 0x80; n >>= 7)
            *out++ = static_cast<char>(n | 0x80);
        *out++ = static_cast<char>(n);
        return out;
    }

    static size_t getNumber(const char*& in)
    {
        size_t n = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*in++);
            n |= static_cast<size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return n;
        }
    }

    // The record at `at` in `chunk`, completed from `previous`, the string
    // before it; moves `at` past it.
    static std::string record(const Chunk& chunk, size_t& at, const std::string& previous)
    {
        const char* in = chunk.bytes.data() + at;
        const size_t shared = getNumber(in);
        const size_t rest = getNumber(in);
        at = static_cast<size_t>(in - chunk.bytes.data()) + rest;
        std::string s;
        s.reserve(shared + rest);
        s.append(previous, 0, shared).append(in, rest);
        return s;
    }

    std::deque<Chunk> chunks_;
    size_t readAt_ = 0; // in the first chunk
    size_t count_ = 0;
    std::string lastPushed_;
    std::string lastTaken_;
};

} // namespace vessrin::detail
