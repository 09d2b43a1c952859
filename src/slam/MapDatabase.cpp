/*
 * Saves a map snapshot to one SQLite file and loads it back. Writing packs the records into blobs
 * through Writer and inserts them with prepared Statements into a temporary file beside the
 * target, which takes the target's place by rename after the commit. Reading checks format and
 * version first, then decodes the tables through Reader in the field order the writer used, so
 * both halves have to change together. Database owns the connection and turns SQLite errors into
 * std::runtime_error; a Statement borrows it and has to be destroyed first.
 */
#include "slam/MapDatabase.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tavk::impl {

namespace {

// Both values are stored in Info and compared on load, so changing either one makes
// readMapDatabase refuse the files saved before the change.
constexpr const char* FORMAT = "tarvik-map";
constexpr const char* VERSION = "1";

// The blob columns without NOT NULL are those whose list may be empty: an empty vector can bind as
// NULL, which a NOT NULL column would reject.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE Info(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE Keyframe(id INTEGER PRIMARY KEY, session INTEGER NOT NULL, stamp REAL NOT NULL,
                      odometry_pose BLOB NOT NULL, camera BLOB NOT NULL,
                      keypoints BLOB, descriptors BLOB, points BLOB);
CREATE TABLE Pose(id INTEGER PRIMARY KEY REFERENCES Keyframe(id), pose BLOB NOT NULL);
CREATE TABLE Link(from_id INTEGER NOT NULL REFERENCES Keyframe(id), to_id INTEGER NOT NULL REFERENCES Keyframe(id),
                  type INTEGER NOT NULL, transform BLOB NOT NULL, information BLOB NOT NULL,
                  PRIMARY KEY(from_id, to_id));
CREATE TABLE Grid(id INTEGER PRIMARY KEY REFERENCES Keyframe(id), cell_size REAL NOT NULL,
                  view_point BLOB NOT NULL, ground BLOB, obstacles BLOB, empty BLOB);
)sql";

// Owns one SQLite connection for its lifetime. Copying is deleted because two owners would close
// the same handle twice.
class Database {
public:
    Database(const std::string& path, int flags) : path(path) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            // After a failed open SQLite normally still hands out a handle that carries the
            // message; it is null only when memory ran out. The handle has to be closed here,
            // after the message is copied, because the destructor does not run for a constructor
            // that throws.
            const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            db = nullptr;
            throw std::runtime_error("Map database " + path + ": " + message);
        }
        // Waits up to 2000 ms for another connection's lock before a call fails as busy.
        sqlite3_busy_timeout(db, 2000);
    }
    ~Database() { sqlite3_close(db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is copied before it is freed, and freed before fail() throws, since nothing
            // after that call runs.
            const std::string message = error ? error : sqlite3_errmsg(db);
            sqlite3_free(error);
            fail(message);
        }
    }
    [[noreturn]] void fail(const std::string& message) const {
        throw std::runtime_error("Map database " + path + ": " + message);
    }
    [[noreturn]] void fail() const { fail(sqlite3_errmsg(db)); }

    sqlite3* db = nullptr;
    std::string path;
};

// One prepared statement, finalized on destruction. It keeps a reference to its Database, whose
// connection has to outlive it: sqlite3_close refuses to close while statements are still open.
class Statement {
public:
    Statement(Database& database, const char* sql) : database(database) {
        // If preparing fails the constructor throws and the destructor is skipped, but SQLite
        // leaves the statement null in that case, so nothing leaks.
        if (sqlite3_prepare_v2(database.db, sql, -1, &statement, nullptr) != SQLITE_OK) database.fail();
    }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while the result columns below count from 0. A plain int would be
    // ambiguous between this overload and the double one, which is why callers cast ids to
    // std::int64_t.
    Statement& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(statement, i, v));
        return *this;
    }
    Statement& bind(int i, double v) {
        check(sqlite3_bind_double(statement, i, v));
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away
        // before the statement runs.
        check(sqlite3_bind_text(statement, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, const std::vector<std::uint8_t>& v) {
        check(sqlite3_bind_blob(statement, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    /// Runs an insert: done, reset for the next row.
    void run() {
        if (sqlite3_step(statement) != SQLITE_DONE) database.fail();
        // A reset lets the statement run again but keeps its bindings; clearing them means that a
        // parameter left unbound for the next row becomes NULL instead of repeating the previous
        // row's value.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    // Steps to the next result row; false means the rows are used up, and an error throws instead
    // of looking like the end. Column values may be read only after it returned true.
    bool next() {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) database.fail();
        return false;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement, column); }
    double real(int column) const { return sqlite3_column_double(statement, column); }
    std::string text(int column) const {
        // SQLite's pointer is valid only until the next step or finalize, so the text is copied
        // out; NULL becomes an empty string.
        const auto* t = sqlite3_column_text(statement, column);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    std::vector<std::uint8_t> blob(int column) const {
        // The blob pointer is fetched before its size, the order SQLite recommends, since fetching
        // may convert the value. NULL and zero-length blobs both come back as a null pointer and
        // give an empty vector.
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const int n = sqlite3_column_bytes(statement, column);
        return b ? std::vector<std::uint8_t>(b, b + n) : std::vector<std::uint8_t>{};
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) database.fail();
    }
    Database& database;
    sqlite3_stmt* statement = nullptr;
};

// Keyframe ids and sessions are ints that the mapper counts on from the largest it loaded: one
// that does not fit an int would wrap onto another keyframe (4294967299 onto 3), and one with no
// int after it would overflow the count, so both are refused with the row that holds them.
int keyframeNumber(const Database& db, std::int64_t value, const std::string& row, const char* what) {
    // The upper bound is exclusive: 2147483646 is accepted, 2147483647 is refused because adding
    // one to it would overflow.
    if (value < std::numeric_limits<int>::min() || value >= std::numeric_limits<int>::max())
        db.fail(row + ": " + what + " " + std::to_string(value) + " is beyond the keyframe numbers of a map");
    return static_cast<int>(value);
}

std::string rowOf(const char* table, std::int64_t id) {
    return std::string(table) + " row " + std::to_string(id);
}

// ---- little-endian packing (the hosts we build for are little-endian) ----

class Writer {
public:
    // Appends the raw bytes of the value, so the argument's type fixes the stored width: a float
    // adds 4 bytes, a double 8. Changing a field's type therefore changes the file layout.
    template <typename T>
    Writer& put(const T& v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(T));
        return *this;
    }
    // Chosen over the template for transforms, so that the floats are written one by one, 48 bytes
    // for twelve, rather than as the struct's memory image.
    Writer& put(const OdometryTransform& t) {
        for (float v : t.data) put(v);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// Reads values in sequence from a blob, with `at` marking the next unread byte. It holds a
// reference to the bytes, so callers keep the blob in a named variable for as long as they read
// from it.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& bytes, const std::string& what) : bytes(bytes), what(what) {}
    template <typename T>
    T get() {
        // Checked before the copy, so a short blob throws instead of being read past its end.
        if (at + sizeof(T) > bytes.size()) throw std::runtime_error("Map database: truncated " + what);
        T v;
        // memcpy is used because the offset need not be aligned for T.
        std::memcpy(&v, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    OdometryTransform transform() {
        OdometryTransform t;
        for (auto& v : t.data) v = get<float>();
        return t;
    }
    std::size_t left() const { return bytes.size() - at; }
    /// A count of `size`-byte records that must fill the rest exactly.
    std::size_t records(std::size_t size) const {
        // With 8-byte records, 24 remaining bytes give 3 and 20 bytes throw, so a blob cut in
        // mid-record is not rounded down. An empty blob gives 0.
        if (left() % size != 0) throw std::runtime_error("Map database: malformed " + what);
        return left() / size;
    }

private:
    const std::vector<std::uint8_t>& bytes;
    std::string what;
    std::size_t at = 0;
};

std::vector<std::uint8_t> packTransform(const OdometryTransform& t) {
    return Writer().put(t).bytes;
}

std::vector<std::uint8_t> packCells(const std::vector<GridCell>& cells) {
    Writer w;
    // A cell takes 16 bytes: three floats (12), grey (1) and explicit zero padding (1 + 2).
    // Writing the padding by hand keeps indeterminate struct padding out of the file.
    for (const auto& c : cells) w.put(c.x).put(c.y).put(c.z).put(c.grey).put(std::uint8_t(0)).put(std::uint16_t(0));
    return w.bytes;
}

std::vector<GridCell> unpackCells(const std::vector<std::uint8_t>& bytes) {
    Reader r(bytes, "grid cells");
    // 16 is the record size packCells writes; the padding is read and dropped below so that the
    // next cell starts at the right offset.
    std::vector<GridCell> cells(r.records(16));
    for (auto& c : cells) {
        c.x = r.get<float>();
        c.y = r.get<float>();
        c.z = r.get<float>();
        c.grey = r.get<std::uint8_t>();
        r.get<std::uint8_t>();
        r.get<std::uint16_t>();
    }
    return cells;
}

std::string transformText(const OdometryTransform& t) {
    std::ostringstream out;
    // Nine significant digits are enough to restore any finite float32 exactly: 0.1f is written as
    // 0.100000001 and parses back to the same bits.
    out.precision(9);
    for (std::size_t i = 0; i < t.data.size(); ++i) out << (i ? " " : "") << t.data[i];
    return out.str();
}

// Parses the numbers transformText wrote, in the same order; too few numbers or a word among them
// throws.
OdometryTransform transformFromText(const std::string& text) {
    std::istringstream in(text);
    OdometryTransform t;
    for (auto& v : t.data)
        if (!(in >> v)) throw std::runtime_error("Map database: malformed correction \"" + text + "\"");
    return t;
}

// The name stays in the target's directory so that the later rename does not cross file systems.
// The process id and a random number keep simultaneous saves from sharing a file.
std::string siblingName(const std::string& path) {
    std::random_device rd;
    return path + ".saving-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

}  // namespace

void writeMapDatabase(const std::string& path, const MapSnapshot& map) {
    if (path.empty()) throw std::runtime_error("Map database: no path to save to");
    const std::string temporary = siblingName(path);
    try {
        {
            Database db(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE);
            db.exec(SCHEMA);
            // One transaction spans all the inserts; without it SQLite would commit, and sync to
            // disk, after every row.
            db.exec("BEGIN");
            {
                Statement info(db, "INSERT INTO Info(key, value) VALUES(?, ?)");
                info.bind(1, std::string("format")).bind(2, std::string(FORMAT)).run();
                info.bind(1, std::string("version")).bind(2, std::string(VERSION)).run();
                info.bind(1, std::string("correction")).bind(2, transformText(map.correction)).run();
            }
            {
                Statement insert(db,
                                 "INSERT INTO Keyframe(id, session, stamp, odometry_pose, camera, keypoints, "
                                 "descriptors, points) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
                // Keyframes go in before the tables that reference them. A duplicate id breaks the
                // primary key, makes run() throw and abandons the save.
                for (const auto& k : map.keyframes) {
                    Writer camera;
                    camera.put(k.camera.fx).put(k.camera.fy).put(k.camera.cx).put(k.camera.cy);
                    camera.put(k.camera.width).put(k.camera.height).put(k.camera.localTransform);
                    Writer keypoints, points;
                    for (const auto& p : k.keypoints) keypoints.put(p.x).put(p.y);
                    for (const auto& p : k.points) points.put(p.x).put(p.y).put(p.z);
                    std::vector<std::uint8_t> descriptors;
                    if (!k.descriptors.empty()) {
                        // A matrix that is a view into a larger one has gaps between its rows; the
                        // clone closes them, so that one copy of total() * elemSize() bytes takes
                        // exactly the descriptors.
                        const cv::Mat d = k.descriptors.isContinuous() ? k.descriptors : k.descriptors.clone();
                        descriptors.assign(d.data, d.data + d.total() * d.elemSize());
                    }
                    insert.bind(1, std::int64_t(k.id))
                        .bind(2, std::int64_t(k.session))
                        .bind(3, k.stamp)
                        .bind(4, packTransform(k.odometryPose))
                        .bind(5, camera.bytes)
                        .bind(6, keypoints.bytes)
                        .bind(7, descriptors)
                        .bind(8, points.bytes)
                        .run();
                }
            }
            {
                Statement insert(db, "INSERT INTO Pose(id, pose) VALUES(?, ?)");
                for (const auto& [id, pose] : map.poses) insert.bind(1, std::int64_t(id)).bind(2, packTransform(pose)).run();
            }
            {
                Statement insert(db,
                                 "INSERT INTO Link(from_id, to_id, type, transform, information) VALUES(?, ?, ?, ?, ?)");
                // The key is the ordered pair: links 3-5 and 5-3 can both be stored, but a second
                // 3-5 fails the save.
                for (const auto& l : map.links) {
                    Writer information;
                    for (double v : l.information) information.put(v);
                    insert.bind(1, std::int64_t(l.from))
                        .bind(2, std::int64_t(l.to))
                        .bind(3, std::int64_t(l.type))
                        .bind(4, packTransform(l.transform))
                        .bind(5, information.bytes)
                        .run();
                }
            }
            {
                Statement insert(db,
                                 "INSERT INTO Grid(id, cell_size, view_point, ground, obstacles, empty) "
                                 "VALUES(?, ?, ?, ?, ?, ?)");
                for (const auto& [id, g] : map.grids) {
                    Writer view;
                    for (float v : g.viewPoint) view.put(v);
                    // The cell size is widened to double for the REAL column, which is exact, so
                    // the cast back to float on load restores the same value.
                    insert.bind(1, std::int64_t(id))
                        .bind(2, double(g.cellSize))
                        .bind(3, view.bytes)
                        .bind(4, packCells(g.ground))
                        .bind(5, packCells(g.obstacles))
                        .bind(6, packCells(g.empty))
                        .run();
                }
            }
            // By now the inner blocks have finalized their statements, and the end of this scope
            // closes the connection, so the rename moves a file that is complete and no longer
            // open here.
            db.exec("COMMIT");
        }
        std::error_code error;
        std::filesystem::rename(temporary, path, error);
        if (error) throw std::runtime_error("Map database " + path + ": " + error.message());
    } catch (...) {
        // Unwinding has already closed the connection. The error_code overload keeps a failed
        // removal from throwing, so the caller gets the original exception.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

std::optional<MapSnapshot> readMapDatabase(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) return std::nullopt;
    // Opened without the create flag, so loading neither makes nor alters a file.
    Database db(path, SQLITE_OPEN_READONLY);
    MapSnapshot map;
    // SQLite reads the file only when first queried, so a file that is no database fails here
    // rather than at the open. Database errors already name the path, but those from
    // transformFromText do not, so the handler adds it when it is absent.
    try {
        Statement info(db, "SELECT key, value FROM Info");
        std::map<std::string, std::string> values;
        while (info.next()) values[info.text(0)] = info.text(1);
        // operator[] yields an empty string for a missing key, so a database whose Info lacks
        // these keys is refused too.
        if (values["format"] != FORMAT || values["version"] != VERSION) db.fail("not a map of this library");
        map.correction = transformFromText(values["correction"]);
    } catch (const std::runtime_error& e) {
        // An empty file or another program's database: not ours to continue.
        throw std::runtime_error(std::string(e.what()).find(path) == std::string::npos
                                     ? "Map database " + path + ": " + e.what()
                                     : e.what());
    }
    {
        // Sorting by id gives the keyframes in ascending order, whatever order they were saved in.
        Statement select(db,
                         "SELECT id, session, stamp, odometry_pose, camera, keypoints, descriptors, points FROM "
                         "Keyframe ORDER BY id");
        while (select.next()) {
            KeyframeRecord k;
            const auto row = rowOf("Keyframe", select.integer(0));
            k.id = keyframeNumber(db, select.integer(0), row, "id");
            k.session = keyframeNumber(db, select.integer(1), row, "session");
            k.stamp = select.real(2);
            const auto pose = select.blob(3);
            k.odometryPose = Reader(pose, "pose").transform();
            const auto cameraBytes = select.blob(4);
            Reader camera(cameraBytes, "camera");
            k.camera.fx = camera.get<double>();
            k.camera.fy = camera.get<double>();
            k.camera.cx = camera.get<double>();
            k.camera.cy = camera.get<double>();
            k.camera.width = camera.get<std::int32_t>();
            k.camera.height = camera.get<std::int32_t>();
            k.camera.localTransform = camera.transform();
            const auto keypointBytes = select.blob(5);
            Reader keypoints(keypointBytes, "key points");
            k.keypoints.resize(keypoints.records(8));
            // The braces matter: a braced list is evaluated left to right, so u is read before v,
            // which the arguments of an ordinary call would not guarantee.
            for (auto& p : k.keypoints) p = {keypoints.get<float>(), keypoints.get<float>()};
            const auto descriptorBytes = select.blob(6);
            // Each key point needs 32 descriptor bytes, so 500 key points need 16000. Checking
            // this first ensures that the copy below fits the matrix.
            if (descriptorBytes.size() != k.keypoints.size() * 32)
                db.fail("descriptors of keyframe " + std::to_string(k.id) + " do not match its key points");
            k.descriptors = cv::Mat(static_cast<int>(k.keypoints.size()), 32, CV_8UC1);
            if (!descriptorBytes.empty()) std::memcpy(k.descriptors.data, descriptorBytes.data(), descriptorBytes.size());
            const auto pointBytes = select.blob(7);
            Reader points(pointBytes, "points");
            k.points.resize(points.records(12));
            // Key points, descriptors and points are matched by index, so unequal counts are
            // refused.
            if (k.points.size() != k.keypoints.size())
                db.fail("points of keyframe " + std::to_string(k.id) + " do not match its key points");
            for (auto& p : k.points) {
                p.x = points.get<float>();
                p.y = points.get<float>();
                p.z = points.get<float>();
            }
            map.keyframes.push_back(std::move(k));
        }
    }
    {
        Statement select(db, "SELECT id, pose FROM Pose ORDER BY id");
        while (select.next()) {
            const auto bytes = select.blob(1);
            const int id = keyframeNumber(db, select.integer(0), rowOf("Pose", select.integer(0)), "id");
            map.poses[id] = Reader(bytes, "pose").transform();
        }
    }
    {
        Statement select(db, "SELECT from_id, to_id, type, transform, information FROM Link ORDER BY from_id, to_id");
        while (select.next()) {
            PoseLink l;
            const auto row = "Link row " + std::to_string(select.integer(0)) + "-" + std::to_string(select.integer(1));
            l.from = keyframeNumber(db, select.integer(0), row, "from_id");
            l.to = keyframeNumber(db, select.integer(1), row, "to_id");
            // The save stores the enum's number, so LoopClosure has to keep the value 1 for loop
            // closures to survive a reload.
            l.type = select.integer(2) == 1 ? PoseLink::Type::LoopClosure : PoseLink::Type::Neighbour;
            const auto transform = select.blob(3);
            l.transform = Reader(transform, "link").transform();
            const auto informationBytes = select.blob(4);
            Reader information(informationBytes, "link information");
            for (auto& v : l.information) v = information.get<double>();
            map.links.push_back(l);
        }
    }
    {
        Statement select(db, "SELECT id, cell_size, view_point, ground, obstacles, empty FROM Grid ORDER BY id");
        while (select.next()) {
            LocalGrid g;
            g.cellSize = static_cast<float>(select.real(1));
            const auto view = select.blob(2);
            Reader viewReader(view, "view point");
            for (auto& v : g.viewPoint) v = viewReader.get<float>();
            // NULL and empty blobs both decode to an empty cell list.
            g.ground = unpackCells(select.blob(3));
            g.obstacles = unpackCells(select.blob(4));
            g.empty = unpackCells(select.blob(5));
            map.grids[keyframeNumber(db, select.integer(0), rowOf("Grid", select.integer(0)), "id")] = std::move(g);
        }
    }
    return map;
}

}  // namespace tavk::impl
