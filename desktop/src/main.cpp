// veltrano: the desktop application. Builds the configuration on a thread of
// its own, opens the window "main" on the page and gives the main thread to
// the window's event loop until the close task ends the process.

#include <cstdio>
#include <cstring>
#include <optional>

#include <pthread.h>

#include "app.hpp"
#include "startup.hpp"

namespace {

// The configuration's tables are built on a thread with a roomy stack, as
// the rest of the start-up waits for it.
constexpr std::size_t builder_stack_bytes = 8u << 20;

struct Builder {
    std::optional<std::expected<veltrano::ApplicationContext, std::string>> result;
};

void* build_context(void* data) {
    auto* builder = static_cast<Builder*>(data);
    builder->result = veltrano::build_application_context(veltrano::builtin_page_file_table());
    return nullptr;
}

}  // namespace

int main() {
    using namespace veltrano;

    Builder builder;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, builder_stack_bytes);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_context, &builder);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     std::strerror(created));
        return 101;
    }
    pthread_join(thread, nullptr);
    if (!builder.result || !*builder.result) {
        std::fprintf(stderr, "The generated application context failed during its creation: %s\n",
                     builder.result ? builder.result->error().c_str() : "no result");
        return 101;
    }

    if (auto display = gtk::init_gtk(); !display) {
        show_startup_error(startup_failure_text(display.error()), false);
        return 1;
    }
    auto app = App::create(std::move(**builder.result));
    if (!app) {
        show_startup_error(startup_failure_text(app.error()), true);
        return 1;
    }
    return (*app)->run();
}
