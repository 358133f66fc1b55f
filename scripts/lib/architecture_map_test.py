"""The map checker against a small tree: which names it finds stale, which
it finds, and which it leaves alone as prose."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import architecture_map  # noqa: E402  (found beside this file)

TREE = architecture_map.Tree({
    "server/src/http/handlers.cpp":
        "Result<void> require_actor(const Request& r);\n"
        "void Runtime::io() {}\nclass PendingWakeups { void send(); };\n"
        "constexpr auto route = \"/api/action\";\n",
    "desktop/overlay_picture/src/picture_writer.hpp": "class OverlayPictureWriter {};\n",
    "frontend/src/session/session.ts":
        "export class SessionController { submit = () => {}; }\n",
    "frontend/src/screens/home/Home.tsx": "export const Home = 1;\n",
    "frontend/eslint.config.js": "rules: { 'veltrano/feature-boundaries': 'error' }\n",
    "CMakeLists.txt": "add_executable(veltrano-server main.cpp)\nadd_library(veltrano_http)\n",
    "desktop/resources/veltrano.png": None,
    # A map names its own words: they vouch for nothing.
    "ARCHITECTURE.md": "`refuse_unless_actor` PictureWriter\n",
})


class CheckSpan(unittest.TestCase):
    def test_each_kind_of_name(self):
        rows = [
            # identifiers, plain and qualified
            ("require_actor", True),
            ("refuse_unless_actor", False),
            ("OverlayPictureWriter", True),
            ("PictureWriter", False),
            ("Runtime::io()", True),
            ("Runtime::stop()", False),
            ("PendingWakeups::send", True),
            ("SessionController.submit", True),
            ("SessionController.cancel", False),
            # paths, whole or by their last parts, files and folders
            ("server/src/http/handlers.cpp", True),
            ("http/handlers.cpp", True),
            ("handlers.cpp", True),
            ("ttp/handlers.cpp", False),
            ("server/src/http/", True),
            ("desktop/shell/", False),
            ("auth.cpp", False),
            ("frontend/src/screens/<feature>/", True),
            ("src/screens/<feature>/", True),
            ("veltrano.png", True),
            # routes, rule names and hyphenated names appear in a source
            ("/api/action", True),
            ("/api/state", False),
            ("veltrano/feature-boundaries", True),
            ("veltrano/no-such-rule", False),
            ("veltrano-server", True),
            ("veltrano-client", False),
            # prose: not looked up
            ("npm ci", None),
            ('"app.hpp"', None),
            ("a -> b", None),
        ]
        for token, expected in rows:
            with self.subTest(token=token):
                self.assertIs(architecture_map.check_span(token, TREE), expected)


class StaleNames(unittest.TestCase):
    def test_spans_and_diagrams_with_their_lines(self):
        text = (
            "# Map\n"
            "\n"
            "```\n"
            " veltrano-server (server/src/http/main.cpp)\n"
            "   veltrano_http -> veltrano_store   shell/ -> `x`\n"
            "```\n"
            "\n"
            "- `handlers.cpp` (`refuse_unless_actor`), `require_actor` and the\n"
            "  writer (`PictureWriter`, split `Runtime::io()` over `Pending\n"
            "  Wakeups`); `npm ci` is prose.\n"
        )
        # A span broken over lines is read as one; with a space in it, as prose.
        self.assertEqual(architecture_map.stale_names(text, TREE), [
            (4, "server/src/http/main.cpp"),
            (5, "veltrano_store"),
            (8, "refuse_unless_actor"),
            (9, "PictureWriter"),
        ])

    def test_a_map_true_to_the_tree_has_none(self):
        text = "`require_actor` in `http/handlers.cpp`; `OverlayPictureWriter`.\n"
        self.assertEqual(architecture_map.stale_names(text, TREE), [])


if __name__ == "__main__":
    unittest.main()
