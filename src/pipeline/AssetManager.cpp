/*
 * Keeps binary assets by key and packs them into one byte blob with a table of offsets, sizes and
 * alignments. An asset either holds its bytes in data, with an empty filePath, or names a file
 * whose bytes are read into fileData on first access. The mutex of each asset guards that state,
 * while the manager's own map is used without a lock here. getSerializedSize and serialize walk
 * the same map with the same gap rule, so the size worked out first matches what is then written.
 */
#include "tavk/pipeline/AssetManager.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <utility>
#include <stdexcept>

namespace tavk {

namespace {

// Upper bound on a single read, 1 MiB; serialize also uses it as the size of its buffer.
constexpr std::size_t READ_CHUNK = 1024 * 1024;

[[noreturn]] void missingFile(const std::filesystem::path& path) {
    throw std::runtime_error(fmt::format("Cannot load asset, file at path {} doesn't exist.", path.string()));
}

// Gap before an asset of `alignment` that starts after `length` bytes; validates the limits.
std::uint64_t gapFor(std::uint64_t length, std::uint32_t alignment, std::uint64_t size) {
    if (alignment == 0) throw std::runtime_error("Asset alignment cannot be zero");
    // Both operands are bounded before they are added, so the sum below cannot wrap around and
    // slip under the limit.
    if (length > AssetManager::MAX_STORAGE || size > AssetManager::MAX_STORAGE)
        throw std::runtime_error("Asset storage cannot exceed 4 GiB");
    // With length 10 and alignment 8 the remainder is 2, so the gap is 6 and the asset starts at
    // 16. At length 16 the remainder is 0 and no gap is added.
    const std::uint64_t gap = (alignment > 1 && length % alignment != 0) ? alignment - length % alignment : 0;
    if (length + gap + size > AssetManager::MAX_STORAGE) throw std::runtime_error("Asset storage cannot exceed 4 GiB");
    return gap;
}

// A lazy asset is opened again later, so a relative path would point elsewhere if the working
// directory changed in between.
std::filesystem::path absolutePath(const std::filesystem::path& path) {
    return std::filesystem::absolute(path);
}

}  // namespace

void AssetsMutable::set(const std::string& key, std::uint32_t offset, std::uint32_t size, std::uint32_t alignment) {
    map[key] = AssetInternal{offset, size, alignment};
}

// ---------------------------------------------------------------------------------------- Asset

Asset::Asset(std::string key) : key(std::move(key)) {}

// Takes no lock, so the caller must have sole use of the source. The mutex goes along with the
// contents, and the source must not be used through its locking methods afterwards.
Asset::Asset(Asset&& other) noexcept
    : key(other.key),
      alignment(other.alignment),
      data(std::move(other.data)),
      mutex(std::move(other.mutex)),
      filePath(std::move(other.filePath)),
      fileSize(other.fileSize),
      fileData(std::move(other.fileData)),
      fileLoaded(other.fileLoaded) {
    // A moved-from path has an unspecified value; clearing it leaves the source plainly without a
    // file.
    other.filePath.clear();
}

void Asset::setData(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(*mutex);
    data = std::move(bytes);
    // The empty path is what makes the getters and serialize choose data over fileData.
    filePath.clear();
    fileSize = 0;
    fileData.clear();
    fileLoaded = true;
}

void Asset::setFile(std::filesystem::path path, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(*mutex);
    filePath = std::move(path);
    // The size is kept so that getSize can answer without reading the file, and so that a later
    // read can tell whether the file changed.
    fileSize = size;
    data.clear();
    fileData.clear();
    fileLoaded = false;
}

// The caller must hold the mutex, since this const method still fills fileData and fileLoaded.
void Asset::loadData() const {
    if (fileLoaded || filePath.empty()) return;
    std::ifstream file(filePath, std::ios::binary);
    if (!file) missingFile(filePath);
    const auto changed = [&] {
        return std::runtime_error(
            fmt::format("Cannot load asset, file at path {} has changed size.", filePath.string()));
    };
    // Bytes are gathered in a local vector first, so a failed read leaves the asset unloaded and
    // the next access tries again.
    std::vector<std::uint8_t> bytes(fileSize);
    std::uint64_t done = 0;
    while (done < fileSize) {
        // A file of 2.5 MiB is read in pieces of 1, 1 and 0.5 MiB.
        const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(READ_CHUNK, fileSize - done));
        file.read(reinterpret_cast<char*>(bytes.data() + done), piece);
        // A short read means the file is now smaller than the recorded size, or could not be read
        // to its end.
        if (file.gcount() != piece) throw changed();
        done += static_cast<std::uint64_t>(piece);
    }
    // Any byte left after the recorded size means the file has grown.
    if (file.peek() != std::ifstream::traits_type::eof()) throw changed();
    fileData = std::move(bytes);
    fileLoaded = true;
}

// The lock covers the load only, not the use of the returned reference. Callers must not read
// through it while another thread replaces the contents with setData or setFile.
const std::vector<std::uint8_t>& Asset::getData() const {
    std::lock_guard<std::mutex> lock(*mutex);
    loadData();
    return filePath.empty() ? data : fileData;
}

std::vector<std::uint8_t>& Asset::getData() {
    std::lock_guard<std::mutex> lock(*mutex);
    loadData();
    // Edits made through this reference reach the blob: a loaded file counts as loaded, so
    // serialize takes fileData instead of reading the disk again.
    return filePath.empty() ? data : fileData;
}

// For callers that already hold the mutex. It is not recursive, so calling getSize from serialize
// would lock it twice.
std::uint64_t Asset::sizeLocked() const {
    if (filePath.empty()) return data.size();
    if (fileLoaded) return fileData.size();
    return fileSize;
}

std::uint64_t Asset::getSize() const {
    std::lock_guard<std::mutex> lock(*mutex);
    return sizeLocked();
}

std::string Asset::getRelativeUri() const {
    return fmt::format("{}:{}", "asset", key);
}

// --------------------------------------------------------------------------------- AssetManager

AssetManager::AssetManager(std::string rootPath) : rootPath(std::move(rootPath)) {}

std::shared_ptr<Asset> AssetManager::set(Asset asset) {
    auto stored = std::make_shared<Asset>(std::move(asset));
    // An asset already stored under this key is replaced in the map, but anyone still holding its
    // shared_ptr keeps the old one alive.
    entries[stored->key] = stored;
    return stored;
}

std::shared_ptr<Asset> AssetManager::set(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                         int alignment) {
    return set(key, std::vector<std::uint8_t>(bytes), alignment);
}

std::shared_ptr<Asset> AssetManager::set(const std::string& key, std::vector<std::uint8_t>&& bytes, int alignment) {
    Asset asset(key);
    asset.alignment = alignment;
    asset.setData(std::move(bytes));
    return set(std::move(asset));
}

std::shared_ptr<Asset> AssetManager::set(const std::string& key, const std::filesystem::path& path, int alignment) {
    const auto absolute = absolutePath(path);
    std::ifstream file(absolute, std::ios::binary);
    if (!file) missingFile(absolute);
    // The whole file is read now, so later changes to it on disk do not affect the asset, unlike
    // with setLazy.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return set(key, std::move(bytes), alignment);
}

// Moves the bytes out of the given asset instead of copying them, so the caller should not rely on
// its contents afterwards.
std::shared_ptr<Asset> AssetManager::set(const std::string& key, Asset& asset) {
    Asset copy(key);
    {
        std::lock_guard<std::mutex> lock(*asset.mutex);
        copy.data = std::move(asset.data);
        copy.filePath = asset.filePath;
        copy.fileSize = asset.filePath.empty() ? 0 : asset.fileSize;
        copy.fileData = std::move(asset.fileData);
        copy.fileLoaded = asset.fileLoaded;
        copy.alignment = asset.alignment;
    }
    return set(std::move(copy));
}

std::shared_ptr<Asset> AssetManager::setLazy(const std::string& key, const std::filesystem::path& path, int alignment) {
    const auto absolute = absolutePath(path);
    {
        std::ifstream file(absolute, std::ios::binary);
        // Opening the file once reports a missing or unreadable one here, at the call that named
        // it, not at the first access.
        if (!file) missingFile(absolute);
    }
    const auto size = std::filesystem::file_size(absolute);
    Asset asset(key);
    asset.alignment = alignment;
    asset.setFile(absolute, size);
    return set(std::move(asset));
}

// With rootPath "/node/1/", the key "/node/1/model" becomes "model", and "model" is returned as it
// is. An absolute key under another root gives an empty string.
std::string AssetManager::getRelativeKey(const std::string& key) const {
    if (key.empty() || key.front() != '/') return key;
    if (rootPath.empty()) return key;
    if (key.compare(0, rootPath.size(), rootPath) == 0) return key.substr(rootPath.size());
    return "";
}

std::shared_ptr<const Asset> AssetManager::get(const std::string& key) const {
    const auto found = entries.find(getRelativeKey(key));
    return found == entries.end() ? nullptr : found->second;
}

std::shared_ptr<Asset> AssetManager::get(const std::string& key) {
    const auto found = entries.find(getRelativeKey(key));
    return found == entries.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<const Asset>> AssetManager::getAll() const {
    std::vector<std::shared_ptr<const Asset>> result;
    for (const auto& [key, asset] : entries) result.push_back(asset);
    return result;
}

std::vector<std::shared_ptr<Asset>> AssetManager::getAll() {
    std::vector<std::shared_ptr<Asset>> result;
    for (const auto& [key, asset] : entries) result.push_back(asset);
    return result;
}

void AssetManager::remove(const std::string& key) {
    entries.erase(key);
}

void AssetManager::addExisting(const std::vector<std::shared_ptr<Asset>>& assets) {
    for (const auto& asset : assets) {
        if (entries.count(asset->key) > 0) {
            throw std::logic_error("An Asset with the key: " + asset->key + " already exists.");
        }
        // The pointer itself is stored, so both managers share one asset. If a later key is a
        // duplicate, the assets added before it stay.
        entries[asset->key] = asset;
    }
}

std::uint64_t AssetManager::getSerializedSize(std::uint64_t start) const {
    std::uint64_t length = start;
    for (const auto& [key, asset] : entries) {
        std::lock_guard<std::mutex> lock(*asset->mutex);
        const auto size = asset->sizeLocked();
        // The gap depends on the position reached so far, which is why start matters. From 10, an
        // asset of 5 bytes aligned to 8 takes 6 + 5 bytes and ends at 21.
        length += gapFor(length, static_cast<std::uint32_t>(asset->alignment), size) + size;
    }
    return length;
}

void AssetManager::serialize(AssetsMutable& table, std::vector<std::uint8_t>& storage, std::string prefix) const {
    if (prefix.empty()) prefix = rootPath;
    const auto startLength = storage.size();
    // What a failure must undo: the entries this call wrote and what they replaced. A copy of
    // the whole table per manager made a pipeline's serialization quadratic in its nodes.
    std::vector<std::pair<std::string, std::optional<Assets::AssetInternal>>> replaced;
    replaced.reserve(entries.size());
    try {
        // Checks the size limits for all the assets before any byte is written, and allows one
        // allocation instead of repeated growth while appending.
        const auto needed = getSerializedSize(startLength);
        if (storage.capacity() < needed) storage.reserve(needed);
        // Plain references, not a structured binding: the lambda below captures the asset, which
        // clang before 16 refuses for a binding.
        for (const auto& entry : entries) {
            const auto& key = entry.first;
            const auto& asset = entry.second;
            // Held until the table entry is written, so the size, the bytes and the alignment
            // belong to the same state of the asset.
            std::lock_guard<std::mutex> lock(*asset->mutex);
            const auto size = asset->sizeLocked();
            const auto offset = storage.size();
            const auto gap = gapFor(offset, static_cast<std::uint32_t>(asset->alignment), size);
            // Pads with zero bytes up to the aligned start.
            storage.resize(offset + gap, 0);
            if (asset->filePath.empty() || asset->fileLoaded) {
                const auto& bytes = asset->filePath.empty() ? asset->data : asset->fileData;
                storage.insert(storage.end(), bytes.begin(), bytes.end());
            } else {
                // Streamed straight into the blob: large models are never held twice.
                std::ifstream file(asset->filePath, std::ios::binary);
                if (!file) missingFile(asset->filePath);
                const auto changed = [&] {
                    return std::runtime_error(
                        fmt::format("Asset at path {} changed while serializing.", asset->filePath.string()));
                };
                std::vector<char> buffer(READ_CHUNK, 0);
                std::uint64_t done = 0;
                while (done < size) {
                    const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(READ_CHUNK, size - done));
                    file.read(buffer.data(), piece);
                    if (file.gcount() != piece) throw changed();
                    storage.insert(storage.end(), buffer.begin(), buffer.begin() + piece);
                    done += static_cast<std::uint64_t>(piece);
                }
                if (file.peek() != std::ifstream::traits_type::eof()) throw changed();
            }
            auto fullKey = prefix + key;
            const auto previous = table.map.find(fullKey);
            // Recorded before the table changes, so the undo below also covers a failure inside
            // set.
            replaced.emplace_back(fullKey, previous == table.map.end() ? std::nullopt : std::optional(previous->second));
            // The table gets the position after the padding, so a reader can use the offset
            // directly.
            table.set(fullKey, static_cast<std::uint32_t>(offset + gap), static_cast<std::uint32_t>(size),
                      static_cast<std::uint32_t>(asset->alignment));
        }
    } catch (...) {
        // Cuts off everything this call appended, including a partly streamed file; bytes from
        // earlier managers stay.
        storage.resize(startLength);
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            if (it->second) {
                // A key that existed before gets its old entry back; one that this call introduced
                // is erased.
                table.map[it->first] = *it->second;
            } else {
                table.map.erase(it->first);
            }
        }
        throw;
    }
}

}  // namespace tavk
