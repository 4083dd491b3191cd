#!/usr/bin/env python3
"""The log-name check on a small tree of its own: it follows every way a name reaches get_logger
(literal, constant, a list a loop walks, a helper's parameter, a member set by a constructor) and
refuses a README that lacks a name, lists one no code uses, or names the wrong folders, and code
whose logger name it cannot follow."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_log_names  # noqa: E402

FILES = {
    "core/log.h": "Logger& get_logger(std::string_view name);\n",
    "core/log.cpp": "Logger& get_logger(std::string_view name) { return registry().get(name); }\n",
    "core/log_config.cpp": """
// get_logger("commented.out") is no call.
const char* const LIBRARY_LOGGERS[] = {"qt", "ffmpeg"};
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    std::string category = context.category ? context.category : "default";
    if (category == "default")
        category = "qt";
    log::get_logger(category).log(level, "%s", msg);
}
void configure()
{
    for (const char* name : LIBRARY_LOGGERS)
        log::get_logger(name).set_level(log::Level::Warning);
    for (const char* name : {"sacn", "sacn.sender"})
        log::get_logger(name).set_level(log::Level::Critical);
}
""",
    "video/stream.h": """
class Input {
public:
    static std::unique_ptr<Input> open(const Options& options, const char* logger_name);
};
class Push {
public:
    explicit Push(const char* logger_name) : logger_name_(logger_name) {}
    Push(const Push&) = delete;
    bool push(Queue& q);
private:
    const char* logger_name_;
};
""",
    "video/stream.cpp": """
namespace {
void log_unused(Dict* dict, const char* logger_name)
{
    // Quotes, braces and separators that must not unbalance the body.
    const char* const style = R"QSS(say "}")QSS";
    constexpr long period = 1'000 + '}';
    log::get_logger(logger_name).debug("unused %s", dict);
}
}
std::unique_ptr<Input> Input::open(const Options& options, const char* logger_name)
{
    const int fd = ::open("/dev/null", O_WRONLY);
    log_unused(dict, logger_name);
    return nullptr;
}
bool Push::push(Queue& q)
{
    log::get_logger(logger_name_).debug("full");
    return false;
}
void stop_worker(Proc* p, const char* logger_name = "video") { log::get_logger(logger_name).debug("stop"); }
""",
    "video/rtsp/worker.cpp": """
constexpr const char* LOGGER = "video.rtsp";
void run() { auto in = Input::open(opts, LOGGER); file.open(QIODevice::ReadOnly); }
""",
    "video/srt/worker.cpp": """
constexpr const char* LOGGER = "video.srt";
void run() { auto in = Input::open(opts, LOGGER); stop_worker(p, "video.srt"); stop_worker(p); }
""",
    "video/srt/receiver.h": 'class Receiver { Push config_push_{"video.srt"}; };\n',
    "video/ndi/receiver.h": 'class Receiver { Push config_push_{"video.ndi"}; };\n',
    "ui/home/page.cpp": 'log::Logger& logger() { return log::get_logger("ui.home.page"); }\n',
}

README = """\
# Product

## Log names

| Logger | Written by |
| --- | --- |
| `qt` and Qt's own categories | `src/core` |
| `video`, `video.rtsp`, `video.srt`, `video.ndi` | `src/video` |
| `ui.home.page` | `src/ui/home` |

The loggers of outside libraries (`qt`, `ffmpeg`) are held at warning level, and those of the sACN
library (`sacn`, `sacn.sender`) at critical.

## Next section

`not.a.logger` lies outside the log section.
"""


def write_tree(top, files, readme):
    src = os.path.join(top, "src")
    for rel, text in files.items():
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    with open(os.path.join(top, "README.md"), "w") as f:
        f.write(readme)
    return src, os.path.join(top, "README.md")


def check(files=FILES, readme=README):
    with tempfile.TemporaryDirectory() as top:
        return check_log_names.compare(*write_tree(top, files, readme))


def names_of(files):
    with tempfile.TemporaryDirectory() as top:
        return check_log_names.code_names(write_tree(top, files, README)[0])


class LogNameCheck(unittest.TestCase):
    def test_every_form_of_name_is_followed_to_its_literal(self):
        self.assertEqual(check(), [])
        names, problems = names_of(FILES)
        self.assertEqual(problems, [])
        self.assertEqual(set(names), {"qt", "ffmpeg", "sacn", "sacn.sender", "video", "video.rtsp", "video.srt",
                                      "video.ndi", "ui.home.page"})
        # Each name is written where its literal stands, whatever helper hands it on.
        self.assertEqual(names["video.srt"], {"src/video/srt/worker.cpp", "src/video/srt/receiver.h"})
        self.assertEqual(names["video"], {"src/video/stream.cpp"})

    def test_a_missing_an_extra_and_a_misplaced_name_are_named(self):
        readme = README.replace("`video.rtsp`, ", "").replace(
            "| `ui.home.page` | `src/ui/home` |", "| `ui.home.page`, `ui.home.panel_hosts` | `src/ui/home`, `src/ui/x` |")
        readme = readme.replace("| `src/video` |", "| `src/video/rtsp` |")
        problems = check(readme=readme)
        self.assertIn("README.md: the log table lacks `video.rtsp` (written in src/video/rtsp/worker.cpp)", problems)
        self.assertIn("README.md:9: `ui.home.panel_hosts` is listed, but no code hands it to get_logger", problems)
        self.assertIn("README.md:9: the row names src/ui/x, where none of its loggers is written", problems)
        self.assertIn("README.md:8: `video.ndi` is written in src/video/ndi/receiver.h, outside the row's folders",
                      problems)
        self.assertNotIn("not.a.logger", "\n".join(problems))

    def test_a_name_listed_twice_is_refused(self):
        readme = README.replace("| `ui.home.page` | `src/ui/home` |",
                                "| `ui.home.page` | `src/ui/home` |\n| `video.ndi` | `src/video` |")
        self.assertEqual(check(readme=readme), ["README.md:10: `video.ndi` is listed twice (also on line 8)"])

    def test_a_name_it_cannot_follow_is_refused_with_file_and_line(self):
        cases = {
            "a computed name": ('void f() {\n    log::get_logger(prefix + ".x").debug("x");\n}\n',
                                'src/ui/home/extra.cpp:2: cannot tell which logger name `prefix + ".x"` holds'),
            "a variable set from elsewhere": ("void f(Thing t) {\n    auto n = t.name();\n    get_logger(n);\n}\n",
                                              "src/ui/home/extra.cpp:2: cannot tell which logger name `t.name()` holds"),
            "a helper nobody calls": ("void helper(const char* who)\n{\n    get_logger(who);\n}\n",
                                      "src/ui/home/extra.cpp:1: nothing calls helper, whose parameter `who` is a "
                                      "logger name"),
            "a helper called with a computed name": (
                'void helper(const char* who) { get_logger(who); }\nvoid g() { helper(pick()); }\n',
                "src/ui/home/extra.cpp:2: cannot tell which logger name `pick()` holds"),
        }
        for what, (code, problem) in cases.items():
            with self.subTest(what):
                self.assertEqual(check(dict(FILES, **{"ui/home/extra.cpp": code})), [problem])

    def test_the_run_time_names_entry_goes_stale_loudly(self):
        files = dict(FILES, **{"core/log_config.cpp": FILES["core/log_config.cpp"].replace("category", "cat")})
        problems = check(files)
        self.assertIn("no get_logger(category) in qt_message_handler any more: drop it from the names that come at "
                      "run time (Qt's own message categories)", problems)


if __name__ == "__main__":
    unittest.main()
