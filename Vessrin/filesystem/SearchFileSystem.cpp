// The parts of what a search needs of the file system that are the same on
// every platform. What differs lives in the backend (FileSystem.cpp includes it).

#include "SearchFileSystem.h"

#include "PatternLookup.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace FileSystem {

void throwIfShortOfResources(int error, const std::string& what)
{
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
        throw std::system_error(error, std::generic_category(), what);
}

bool isLeftOutByDesign(int error)
{
    switch (error) {
    case ENOENT:  // gone
    case ENOTDIR: // a directory on the way is one no more
    case ELOOP:   // a symbolic link
    case ENXIO:   // a socket, or a device without its driver
    case ENODEV:  // a device
        return true;
    default:
        return false;
    }
}

int BlockReader::error() const
{
    return error_;
}

void NameList::push_back(std::string_view name)
{
    // Blocks grow with the list, from a few names up to 64 KiB: a small
    // directory's list holds little room it does not fill.
    constexpr size_t smallest = 32;
    constexpr size_t largest = size_t{64} * 1024;
    const size_t need = name.size() + 1;
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
        const size_t size =
            std::max(need, std::clamp(blocks_.empty() ? 0 : 2 * blocks_.back().size, smallest, largest));
        blocks_.push_back(Block{std::make_unique<char[]>(size), size, 0});
    }
    Block& last = blocks_.back();
    char* at = last.bytes.get() + last.used;
    std::copy(name.begin(), name.end(), at);
    at[name.size()] = '\0';
    last.used += need;
    ++count_;
}

void NameList::dropBefore(const const_iterator& at)
{
    for (const auto first = static_cast<size_t>(at.block_ - blocks_.data()); dropped_ < first; ++dropped_)
        blocks_[dropped_].bytes.reset();
}

NameList::const_iterator::const_iterator(const Block* block, const Block* end)
    : block_(block),
      end_(end),
      at_(block != end ? block->bytes.get() : nullptr)
{
}

NameList::const_iterator& NameList::const_iterator::operator++()
{
    at_ += std::char_traits<char>::length(at_) + 1;
    if (at_ == block_->bytes.get() + block_->used) {
        ++block_;
        at_ = block_ != end_ ? block_->bytes.get() : nullptr;
    }
    return *this;
}

NameList::const_iterator NameList::const_iterator::operator++(int)
{
    const const_iterator before = *this;
    ++*this;
    return before;
}

DirectoryReader::Visit DirectoryReader::visit(const std::string& path, const PatternLookup& patterns,
                                              bool withSubdirectories, ListingBuffer& buffer, const Root* root,
                                              const PatternLookup* excluded)
{
    NameList subdirectories;
    Visit result = visit(path, patterns, withSubdirectories ? &subdirectories : nullptr, buffer, root, excluded);
    result.subdirectories.assign(subdirectories.begin(), subdirectories.end());
    return result;
}

DirectoryReader::Visit DirectoryReader::visit(const std::string& path, const std::vector<std::string>& patterns,
                                              bool withSubdirectories)
{
    ListingBuffer buffer;
    return visit(path, patterns, withSubdirectories, buffer, nullptr);
}

DirectoryReader::Visit DirectoryReader::visit(const std::string& path, const std::vector<std::string>& patterns,
                                              bool withSubdirectories, ListingBuffer& buffer, const Root* root)
{
    return visit(path, PatternLookup(patterns), withSubdirectories, buffer, root);
}

} // namespace FileSystem
