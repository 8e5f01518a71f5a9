#include "Packager.h"

#include "ErrorHandling.h"
#include "FileTree.h"
#include "FileUtils.h"
#include "ImageLayout.h"
#include "Installer.h"
#include "Log.h"
#include "PackPlan.h"
#include "PackReport.h"
#include "RunFolder.h"
#include "SysInfo.h"

void packageApplication(const PackOptions& given) {
    TRACE_FUNCTION();
    PackReport report;
    report.phase(L"Checking the inputs");
    checkPackOptions(given);
    const InstallerTools tools = findInstallerTools(given);
    const PackPlan plan = makePlan(given);
    if (plan.options.msi && !plan.options.force && FileTree::exists(installerPath(plan.options))) {
        THROW_ERROR(tstrings::Builder() << "The installer \"" << installerPath(plan.options)
                                        << "\" exists: give --force to replace it");
    }
    for (const tstring& warning : plan.warnings) {
        report.warning(warning);
    }

    RunFolder run(plan.options.output);
    run.removeLeftovers(report);
    run.create();
    layOutImage(plan, run.imageDir(), report);
    // Signed before it goes into the installer; stamping a signed exe stays refused.
    signFile(plan.options, tools, run,
             FileUtils::joinPath(run.imageDir(), plan.options.name + L".exe"),
             plan.options.name + L".exe", report);
    run.publish(plan, report);
    summarizeImage(plan, report);
    makeInstaller(plan.options, tools, run, plan.imageDir, report);
}

void runPackCommand() {
    const PackOptions options = parsePackOptions(expandArgumentFiles(SysInfo::getCommandArgs()));
    if (options.help) {
        PackReport().line(tstrings::fromUtf8(packUsage));
        return;
    }
    packageApplication(options);
}
