#include "platform/shared_memory.hpp"

#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace veltrano::platform {
namespace {

// A shared-memory object of `size` bytes holding 0, 1, 2, ... (mod 256),
// removed when the test ends.
class TestObject {
  public:
    explicit TestObject(std::size_t size)
        : name_("/veltrano-shm-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter_++)) {
        const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        resize_(fd, size);
        ::close(fd);
    }
    ~TestObject() { ::shm_unlink(name_.c_str()); }

    const std::string& name() const { return name_; }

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

TEST(SharedMemory, MapsOnlyWhatTheObjectHolds) {
    TestObject object(100);
    auto opened = SharedMemory::open_read_only(object.name());
    ASSERT_TRUE(opened.has_value()) << opened.error();

    struct Row {
        std::uint64_t length;
        bool maps;
    };
    for (const Row row :
         {Row{1, true}, Row{100, true}, Row{0, false}, Row{101, false}, Row{4096, false},
          Row{std::uint64_t{1} << 63, false}, Row{~std::uint64_t{0}, false}}) {
        const auto view = opened->map(row.length);
        ASSERT_EQ(view.has_value(), row.maps) << row.length;
        if (row.maps) {
            EXPECT_EQ(view->size(), row.length);
            EXPECT_EQ(std::to_integer<int>(view->data()[row.length - 1]),
                      static_cast<int>((row.length - 1) % 256));
        }
    }
}

TEST(SharedMemory, ChecksTheSizeAgainOnEveryMap) {
    TestObject object(100);
    auto opened = SharedMemory::open_read_only(object.name());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(opened->map(100).has_value());

    object.resize(10);  // the writer shrinks the object after it was opened
    const auto view = opened->map(100);
    ASSERT_FALSE(view.has_value());
    EXPECT_NE(view.error().find("fewer than"), std::string::npos) << view.error();

    object.resize(200);
    EXPECT_TRUE(opened->map(200).has_value());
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
        object.resize(30);
        EXPECT_EQ(opened->status()->size, 30u);
        EXPECT_EQ(opened->status()->inode, first_inode);

        // Another object: told apart while both exist.
        TestObject other(100);
        auto reopened = SharedMemory::open_read_only(other.name());
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        EXPECT_NE(reopened->status()->inode, first_inode);
    }
}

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
