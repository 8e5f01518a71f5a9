/*
 * Checks how Jvm turns a configuration into the argument list, the environment and the trace
 * records of a launch. Configuration text goes through a real file: cfgOf writes it to a temporary
 * folder and loads it, initFromConfigFile appends to the Jvm, and the tests compare jvmArgs() as a
 * whole, so order counts as much as content. Log output is observed by installing a
 * CapturingAppender for the length of a scope.
 */
#include "JvmLauncher.h"

#include <gtest/gtest.h>

#include "SysInfo.h"
#include "TestSupport.h"

namespace {

// The file is loaded before dir leaves its scope, so callers get the parsed configuration and have
// no temporary folder to look after.
CfgFile cfgOf(const std::string& text) {
    const TempDir dir(L"jvm");
    writeFile(dir / L"x.cfg", text);
    return CfgFile::load(dir / L"x.cfg");
}

tstring_array argsOf(const std::string& cfgText) {
    Jvm jvm;
    // The executable path is appended before the configuration is read, which is why it leads each
    // expected list in ArgumentOrder.
    jvm.appendArg(L"C:\\App\\App.exe").initFromConfigFile(cfgOf(cfgText));
    return jvm.jvmArgs();
}

// Computed from the running test program, because its path differs between machines. The argument
// appears even for an empty configuration, after the Java options and before the main module,
// class or jar.
const tstring appPathArg = L"-Dtarnwick.app-path=" + SysInfo::getProcessModulePath();

} // namespace

// The order of the result is fixed and does not follow the file: app.mainjar stands first in two
// cases, yet "-jar x.jar" comes last. Repeated properties differ by kind: class path values join
// into one argument with ';', so "a.jar" and an empty value give "a.jar;", module paths repeat the
// whole pair, and of two main classes the later one, B, wins.
TEST(Jvm, ArgumentOrder) {
    struct Case {
        const char* name;
        std::string cfg;
        tstring_array expected;
    } cases[] = {
        {"the worked example",
         "[Application]\napp.classpath=C:\\App\\app\\a.jar\napp.classpath=C:\\App\\app\\b.jar\n"
         "app.mainclass=app.Main\n[JavaOptions]\njava-options=-Xmx512m\n",
         {L"C:\\App\\App.exe", L"-classpath", L"C:\\App\\app\\a.jar;C:\\App\\app\\b.jar",
          L"-Xmx512m", appPathArg, L"app.Main"}},
        {"empty configuration", "", {L"C:\\App\\App.exe", appPathArg}},
        {"no Application section",
         "[JavaOptions]\njava-options=-Da=1\njava-options=-Db=2\n[ArgOptions]\narguments=x\n"
         "arguments=\n",
         {L"C:\\App\\App.exe", L"-Da=1", L"-Db=2", appPathArg, L"x", L""}},
        {"module path pairs",
         "[Application]\napp.modulepath=m1\napp.modulepath=m2\napp.mainmodule=a/b.C\n",
         {L"C:\\App\\App.exe", L"--module-path", L"m1", L"--module-path", L"m2", appPathArg, L"-m",
          L"a/b.C"}},
        {"class path with an empty value",
         "[Application]\napp.classpath=a.jar\napp.classpath=\n",
         {L"C:\\App\\App.exe", L"-classpath", L"a.jar;", appPathArg}},
        {"main class twice, then the jar",
         "[Application]\napp.mainjar=x.jar\napp.mainclass=A\napp.mainclass=B\n",
         {L"C:\\App\\App.exe", appPathArg, L"B", L"-jar", L"x.jar"}},
        {"module, class and jar",
         "[Application]\napp.mainjar=x.jar\napp.mainmodule=mod\napp.mainclass=C\n",
         {L"C:\\App\\App.exe", appPathArg, L"-m", L"mod", L"C", L"-jar", L"x.jar"}},
        {"unread properties add nothing",
         "[Application]\napp.memory=1g\napp.version=1.0\napp.runtime=rt\n"
         "[AppCDSJavaOptions]\njava-options=-Xshare\n",
         {L"C:\\App\\App.exe", appPathArg}},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, since the loop reports the same source line for
        // each case.
        EXPECT_EQ(argsOf(c.cfg), c.expected) << c.name;
    }
}

TEST(Jvm, SplashArgumentOnlyForAnExistingFile) {
    const TempDir dir(L"splash");
    writeFile(dir / L"splash.png", "png");
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    {
        Jvm jvm;
        jvm.initFromConfigFile(
            cfgOf("[Application]\napp.splash=" + utf8(dir / L"splash.png") + "\n"));
        // Index 0 holds the splash argument because this Jvm got no executable path first.
        EXPECT_EQ(jvm.jvmArgs()[0], L"-splash:" + (dir / L"splash.png"));
        EXPECT_TRUE(jvm.hasSplashArg());
    }
    // Drops the records of the first Jvm, so the warnings collected below belong to the missing
    // file alone.
    capture.records.clear();
    const tstring missing = dir / L"missing.png";
    Jvm jvm;
    jvm.initFromConfigFile(cfgOf("[Application]\napp.splash=" + utf8(missing) + "\n"));
    EXPECT_EQ(jvm.jvmArgs(), tstring_array{appPathArg});
    EXPECT_FALSE(jvm.hasSplashArg());
    std::vector<tstring> warnings;
    // The appender also receives trace records, such as those of the constructor, so the loop
    // filters by level before comparing.
    for (const auto& r : capture.records) {
        if (r.levelName == L"WARNING") {
            warnings.push_back(r.message);
            EXPECT_EQ(r.functionName, L"Jvm::initFromConfigFile");
        }
    }
    EXPECT_EQ(warnings, std::vector<tstring>{L"Splash property ignored. File \"" + missing +
                                             L"\" not found"});
}

TEST(Jvm, HasSplashArgIsCaseSensitiveAndLooksAtEveryArgument) {
    Jvm upper;
    upper.initFromConfigFile(cfgOf("[JavaOptions]\njava-options=-SPLASH:x.png\n"));
    EXPECT_FALSE(upper.hasSplashArg());
    Jvm fromOptions;
    // The option text alone decides: -splash: counts even when it comes from java-options rather
    // than from app.splash, where a missing file is dropped.
    fromOptions.initFromConfigFile(cfgOf("[JavaOptions]\njava-options=-splash:missing.png\n"));
    EXPECT_TRUE(fromOptions.hasSplashArg());
    EXPECT_FALSE(Jvm().hasSplashArg());
}

TEST(Jvm, TraceRecordsConstructionAndDestruction) {
    CapturingAppender capture;
    const ScopedAppender scope(&capture);
    tstring id;
    {
        Jvm jvm;
        // The address identifies the object in its trace records, so the text has to be built
        // while jvm is still alive. The inner scope then ends it before the lines are compared.
        id = (tstrings::Builder() << "Jvm(" << static_cast<const void*>(&jvm) << ")").text();
    }
    EXPECT_EQ(capture.lines(),
              (std::vector<tstring>{L"TRACE: " + id + L"::Jvm()", L"TRACE: " + id + L"::~Jvm()"}));
}

TEST(Jvm, ApplyEnvSetsEveryVariableInOrder) {
    const ScopedEnv a = ScopedEnv::unset(L"TW_JVM_A");
    const ScopedEnv b = ScopedEnv::unset(L"TW_JVM_B");
    Jvm jvm;
    jvm.applyEnv(); // nothing to do
    // A name given twice is kept twice and applied in order, so TW_JVM_A becomes 1 and then 2.
    jvm.appendEnv(L"TW_JVM_A", L"1").appendEnv(L"TW_JVM_B", L"").appendEnv(L"TW_JVM_A", L"2");
    jvm.applyEnv();
    EXPECT_EQ(SysInfo::getEnvVariable(L"TW_JVM_A"), L"2");
    EXPECT_EQ(SysInfo::getEnvVariable(L"TW_JVM_B"), L"");
    EXPECT_EQ(jvm.envNames(), (tstring_array{L"TW_JVM_A", L"TW_JVM_B", L"TW_JVM_A"}));
}
