#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// The asset table sent with a pipeline schema: where each asset lies in the asset blob.
class TAVK_API Assets {
public:
    /// Where one asset lies in the blob.
    struct AssetInternal {
        std::uint32_t offset = 0;     ///< bytes from the blob's start
        std::uint32_t size = 0;       ///< length in bytes
        std::uint32_t alignment = 1;  ///< the offset is a multiple of it
        TAVK_MEMBER_LIST(AssetInternal, offset, size, alignment)
    };

    std::unordered_map<std::string, AssetInternal> map;  ///< by asset key (with its node prefix)

    virtual ~Assets() = default;
    /// The JSON form {"map": {key: {"alignment", "offset", "size"}}}, indented.
    std::string str() const;
};

/// Writable asset table, filled while the blob is written.
class TAVK_API AssetsMutable : public Assets {
public:
    /// Records (or replaces) the place of `key`.
    void set(const std::string& key, std::uint32_t offset, std::uint32_t size, std::uint32_t alignment);
};

/// One named byte string, held in memory or read from a file on demand.
class TAVK_API Asset {
public:
    /// An empty asset named `key`.
    explicit Asset(std::string key);
    /// Takes every field over, the lock included; the source keeps only its key.
    Asset(Asset&& other) noexcept;
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;
    Asset& operator=(Asset&&) = delete;

    const std::string key;  ///< the asset's name; an "asset:" URI names it
    /// Required alignment of the asset's offset in the blob, in bytes.
    int alignment = 1;

    /// The asset is now in memory.
    void setData(std::vector<std::uint8_t> bytes);
    /// The asset is now read from `path` (expected to hold `size` bytes) when first needed.
    void setFile(std::filesystem::path path, std::uint64_t size);
    /// Reads a file-backed asset on first use; throws when the file is gone or changed size.
    const std::vector<std::uint8_t>& getData() const;
    /// The same, for writing.
    std::vector<std::uint8_t>& getData();
    /// Length in bytes, without reading a file-backed asset.
    std::uint64_t getSize() const;
    /// "asset:" followed by the key.
    std::string getRelativeUri() const;

private:
    friend class AssetManager;

    void loadData() const;  // under the lock
    std::uint64_t sizeLocked() const;

    std::vector<std::uint8_t> data;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::filesystem::path filePath;
    std::uint64_t fileSize = 0;
    mutable std::vector<std::uint8_t> fileData;
    mutable bool fileLoaded = false;
};

/// Ordered collection of assets under a root path. Serializing writes all of them into one
/// aligned blob, or none when anything fails.
class TAVK_API AssetManager {
public:
    /// The largest asset blob: offsets and sizes in the asset table are 32-bit.
    static constexpr std::uint64_t MAX_STORAGE = 0xFFFFFFFFULL;

    AssetManager() = default;
    /// An empty collection whose keys are looked up also under `rootPath`.
    explicit AssetManager(std::string rootPath);

    /// Stores `asset` under its key, replacing any asset of that key.
    std::shared_ptr<Asset> set(Asset asset);
    /// Stores a copy of `bytes` under `key`, replacing any asset of that key.
    std::shared_ptr<Asset> set(const std::string& key, const std::vector<std::uint8_t>& bytes, int alignment = 64);
    /// Stores `bytes` under `key`, replacing any asset of that key.
    std::shared_ptr<Asset> set(const std::string& key, std::vector<std::uint8_t>&& bytes, int alignment = 64);
    /// Reads the whole file now.
    std::shared_ptr<Asset> set(const std::string& key, const std::filesystem::path& path, int alignment = 64);
    /// Copies the content of `asset` under `key` (the asset's own key is ignored).
    std::shared_ptr<Asset> set(const std::string& key, Asset& asset);
    /// Registers the file; its bytes are read only when needed, and streamed when serialized.
    std::shared_ptr<Asset> setLazy(const std::string& key, const std::filesystem::path& path, int alignment = 64);

    /// Accepts the key alone or prefixed with the root path.
    std::shared_ptr<const Asset> get(const std::string& key) const;
    /// The same, for writing; null when there is none.
    std::shared_ptr<Asset> get(const std::string& key);
    /// Every asset, in key order.
    std::vector<std::shared_ptr<const Asset>> getAll() const;
    /// Every asset, in key order, for writing.
    std::vector<std::shared_ptr<Asset>> getAll();
    /// Erases the entry stored under exactly `key`.
    void remove(const std::string& key);
    /// Throws std::logic_error when a key is already present (earlier ones stay added).
    void addExisting(const std::vector<std::shared_ptr<Asset>>& assets);

    /// The prefix keys may be given with.
    std::string getRootPath() const { return rootPath; }
    /// Replaces the prefix keys may be given with.
    void setRootPath(const std::string& path) { rootPath = path; }
    /// The number of assets.
    std::size_t size() const { return entries.size(); }

    /// The blob length after appending every asset to a blob of `start` bytes.
    std::uint64_t getSerializedSize(std::uint64_t start = 0) const;
    /// Appends every asset (key order, aligned, zero gaps) to `storage` and records each under
    /// `prefix` + key (the root path when `prefix` is empty). All or nothing.
    void serialize(AssetsMutable& table, std::vector<std::uint8_t>& storage, std::string prefix = "") const;

private:
    std::string getRelativeKey(const std::string& key) const;

    std::map<std::string, std::shared_ptr<Asset>> entries;
    std::string rootPath;
};

}  // namespace tavk
