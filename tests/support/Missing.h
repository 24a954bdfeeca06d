#pragma once
// A test that cannot run because something it needs is not on the machine
// (a tool, a font, the shared corpus) says what is missing. Outside CI that
// is a skip, which CTest counts as one; in CI (CI=true), whose machine is set
// up by scripts/install-deps.sh and has the corpus, it is a failure, so a
// machine without a package is never green without having run the tests.
// Include after the test framework's header:
//   GoogleTest:  PM_MISSING("no corpus at " << folder);
//   Qt Test:     PM_MISSING("xclip");   (const char*, QString or std::string)
// Skips for other reasons (a sanitizer build, running as root) stay skips.
#include <cstdlib>
#include <string>
#include <string_view>

namespace pmtest {

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace pmtest

#if defined(QVERIFY)
#include <QByteArray>
#include <QString>

namespace pmtest {
inline QByteArray MissingText(const char* what) { return QByteArray(what); }
inline QByteArray MissingText(const QString& what) { return what.toUtf8(); }
inline QByteArray MissingText(const std::string& what) { return QByteArray::fromStdString(what); }
} // namespace pmtest

#define PM_MISSING(what)                                                                    \
    do {                                                                                    \
        const QByteArray pmMissing = QByteArray("missing: ") + ::pmtest::MissingText(what); \
        if (::pmtest::InCi()) QFAIL(QByteArray("in CI, " + pmMissing).constData());        \
        QSKIP(pmMissing.constData());                                                       \
    } while (false)
#elif defined(GTEST_SKIP)
// One statement without an if of its own, so that `if (...) PM_MISSING(...);`
// stays unambiguous: a skip or a fatal failure, as GTEST_SKIP and FAIL are.
#define PM_MISSING(what)                                                                                  \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "",                                                      \
                             ::pmtest::InCi() ? ::testing::TestPartResult::kFatalFailure                  \
                                              : ::testing::TestPartResult::kSkip)                         \
           << (::pmtest::InCi() ? "in CI, missing: " : "missing: ") << what
#else
#error "include the test framework before support/Missing.h"
#endif
