/*
 * Tests the shared-memory handle against real POSIX objects. TestObject creates a uniquely named
 * object, fills byte i with i mod 256 so any read can be checked against its offset, and unlinks
 * it on destruction; resize and with_descriptor reopen it read-write to act as the writer. Each
 * test opens the object through open_read_only and checks results, or error text by substring,
 * often as tables of rows traced under SCOPED_TRACE.
 */
#include "platform/shared_memory.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano::platform {
namespace {

// A shared-memory object of `size` bytes holding 0, 1, 2, ... (mod 256),
// removed when the test ends.
class TestObject {
  public:
    // The pid keeps names apart between test processes running at once, the counter between
    // objects of one process.
    explicit TestObject(std::size_t size)
        : name_("/veltrano-shm-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter_++)) {
        // O_EXCL makes creation fail instead of reusing a leftover object of the same name; 0600
        // satisfies open_read_only's owner and mode checks.
        const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        resize_(fd, size);
        ::close(fd);
    }
    // Unlinking removes the name only; descriptors and mappings already made stay usable until
    // released.
    ~TestObject() { ::shm_unlink(name_.c_str()); }

    const std::string& name() const { return name_; }

    // Applies `change` to a read-write descriptor of the object.
    template <class Change>
    void with_descriptor(Change change) {
        const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        change(fd);
        ::close(fd);
    }

    // The whole pattern is rewritten, so bytes that come back after a shrink and a grow hold i mod
    // 256 again, not zeros.
    void resize(std::size_t size) {
        const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        resize_(fd, size);
        ::close(fd);
    }

  private:
    static void resize_(int fd, std::size_t size) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(i);
            ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(i)), 1);
        }
    }

    static inline int counter_ = 0;
    std::string name_;
};

TEST(SharedMemory, RefusesNamesThatAreNotOneComponent) {
    for (const char* name : {"", "/", "plain", "/a/b", "//x"}) {
        const auto opened = SharedMemory::open_read_only(name);
        ASSERT_FALSE(opened.has_value()) << name;
        EXPECT_NE(opened.error().find("is not valid"), std::string::npos) << opened.error();
    }
}

TEST(SharedMemory, MissingObjectIsAnError) {
    const auto opened = SharedMemory::open_read_only("/veltrano-shm-test-never-created");
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find("Could not open"), std::string::npos) << opened.error();
}

TEST(SharedMemory, OpensOnlyObjectsOfThisAccountThatOthersCannotWrite) {
    struct Row {
        const char* name;
        mode_t mode;
        bool other_owner;
        bool opens;
    };
    // Each row sets mode and owner on a fresh object through a second descriptor; 0602 is refused
    // for the other-write bit, 0660 for the group-write bit, and 0400 opens because the handle
    // never writes.
    for (const Row row : {
             Row{"owner only", 0600, false, true},
             Row{"readable by all", 0644, false, true},
             Row{"read-only", 0400, false, true},
             Row{"writable by the group", 0660, false, false},
             Row{"writable by all", 0602, false, false},
             Row{"another account's", 0600, true, false},
         }) {
        SCOPED_TRACE(row.name);
        // Giving an object to another user needs root, so that row is skipped otherwise.
        if (row.other_owner && ::geteuid() != 0) {
            continue;  // only an administrator can give an object away
        }
        TestObject object(16);
        object.with_descriptor([&](int fd) {
            ASSERT_EQ(::fchmod(fd, row.mode), 0);
            if (row.other_owner) {
                // A group argument of -1 leaves the group unchanged.
                ASSERT_EQ(::fchown(fd, 65534, static_cast<gid_t>(-1)), 0);
            }
        });
        const auto opened = SharedMemory::open_read_only(object.name());
        ASSERT_EQ(opened.has_value(), row.opens);
        if (!row.opens) {
            EXPECT_NE(opened.error().find(row.other_owner ? "belongs to another account"
                                                          : "writable by other accounts"),
                      std::string::npos)
                << opened.error();
        }
    }
}

TEST(SharedMemory, MapsOnlyWhatTheObjectHolds) {
    TestObject object(100);
    auto opened = SharedMemory::open_read_only(object.name());
    ASSERT_TRUE(opened.has_value()) << opened.error();

    struct Row {
        std::uint64_t length;
        bool maps;
    };
    // 1 and 100 fit the 100-byte object; 0 is refused outright, 101 and 4096 by the size check,
    // and 2^63 and 2^64 - 1 by the off_t limit before the size is read.
    for (const Row row :
         {Row{1, true}, Row{100, true}, Row{0, false}, Row{101, false}, Row{4096, false},
          Row{std::uint64_t{1} << 63, false}, Row{~std::uint64_t{0}, false}}) {
        const auto view = opened->map(row.length);
        ASSERT_EQ(view.has_value(), row.maps) << row.length;
        if (row.maps) {
            EXPECT_EQ(view->size(), row.length);
            // The view's last byte must hold (length - 1) mod 256, so a wrong mapping offset or
            // length shows here.
            EXPECT_EQ(std::to_integer<int>(view->data()[row.length - 1]),
                      static_cast<int>((row.length - 1) % 256));
        }
    }
}

TEST(SharedMemory, ChecksTheSizeAgainOnEveryMap) {
    TestObject object(100);
    auto opened = SharedMemory::open_read_only(object.name());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The first view is dropped at once, so only the size check is under test below.
    ASSERT_TRUE(opened->map(100).has_value());

    object.resize(10);  // the writer shrinks the object after it was opened
    const auto view = opened->map(100);
    ASSERT_FALSE(view.has_value());
    EXPECT_NE(view.error().find("fewer than"), std::string::npos) << view.error();

    // Growing again lets a longer map succeed through the same descriptor, since no size is
    // cached.
    object.resize(200);
    EXPECT_TRUE(opened->map(200).has_value());
}

TEST(SharedMemory, ReadsWhatTheObjectHoldsNowWithoutFaulting) {
    TestObject object(100);
    auto opened = SharedMemory::open_read_only(object.name());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Mapped while the object was whole: reading the view now would fault.
    const auto view = opened->map(100);
    // read_at copies through pread and never reads the view, so these rows pass while the mapping
    // reaches past the object's end.
    ASSERT_TRUE(view.has_value()) << view.error();

    struct Row {
        std::size_t object_size;
        std::uint64_t offset;
        std::size_t length;
        std::size_t got;
    };
    // 90 + 20 on 100 bytes yields 10, offset 100 yields 0, an empty buffer yields 0 without a
    // call, and 2^64 - 3 passes off_t's maximum so nothing is read.
    for (const Row row : {
             Row{100, 0, 100, 100}, Row{100, 90, 20, 10},  // the object ends first
             Row{100, 100, 5, 0}, Row{100, 7, 0, 0},
             Row{100, ~std::uint64_t{0} - 2, 8, 0},     // an offset no object reaches
             Row{10, 0, 100, 10},                       // shrunk after it was opened and mapped
             Row{0, 0, 100, 0}, Row{300, 250, 50, 50},  // grown again
         }) {
        SCOPED_TRACE(std::to_string(row.object_size) + " from " + std::to_string(row.offset));
        object.resize(row.object_size);
        std::vector<std::byte> into(row.length, std::byte{0xEE});
        const auto got = opened->read_at(row.offset, into);
        ASSERT_TRUE(got.has_value()) << got.error();
        ASSERT_EQ(*got, row.got);
        // Each byte must equal its absolute offset mod 256: after growing to 300, offset 250 + 10
        // holds 4.
        for (std::size_t i = 0; i < row.got; ++i) {
            ASSERT_EQ(std::to_integer<int>(into[i]), static_cast<int>((row.offset + i) % 256));
        }
    }
}

TEST(SharedMemory, StatusTellsSizeAndWhichObject) {
    std::uint64_t first_inode = 0;
    {
        TestObject object(100);
        auto opened = SharedMemory::open_read_only(object.name());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto status = opened->status();
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_EQ(status->size, 100u);
        first_inode = status->inode;
        // Shrinking changes the size fstat reports but not the inode: the open descriptor still
        // names the same object.
        object.resize(30);
        EXPECT_EQ(opened->status()->size, 30u);
        EXPECT_EQ(opened->status()->inode, first_inode);

        // Another object: told apart while both exist.
        TestObject other(100);
        auto reopened = SharedMemory::open_read_only(other.name());
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        // Both objects exist at once here, so their inodes differ.
        EXPECT_NE(reopened->status()->inode, first_inode);
    }
}

// Moving the view out of the block shows the mapping survives the handle's close and the Result
// that held it.
TEST(SharedMemory, ViewOutlivesTheHandle) {
    TestObject object(64);
    SharedMemoryView view;
    {
        auto opened = SharedMemory::open_read_only(object.name());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto mapped = opened->map(64);
        ASSERT_TRUE(mapped.has_value()) << mapped.error();
        view = std::move(*mapped);
    }
    ASSERT_EQ(view.size(), 64u);
    EXPECT_EQ(std::to_integer<int>(view.data()[63]), 63);
}

TEST(SharedMemory, ViewIsReadOnly) {
    TestObject object(16);
    auto opened = SharedMemory::open_read_only(object.name());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto view = opened->map(16);
    ASSERT_TRUE(view.has_value()) << view.error();
    // Changing the protection to writable fails on a descriptor opened read-only.
    EXPECT_NE(::mprotect(const_cast<std::byte*>(view->data()), 16, PROT_READ | PROT_WRITE), 0);
}

}  // namespace
}  // namespace veltrano::platform
