// The GUI road of the program: the application object, the configuration store and its
// program keys, the main window.
#ifndef TARSEL_GUISTART_H
#define TARSEL_GUISTART_H

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/config.h>

#include "app/CommandLine.h"

namespace Tarsel
{

/// The program's display name and the name the configuration file is derived from
/// ($HOME/.Tarsel).
extern const char* const kDisplayName;
extern const char* const kAppName;
extern const char* const kVendorName;
/// "1.7.0SVN-" followed by the build date.
extern const std::string gVersionString;

/// Creates the configuration store (wxFileConfig, local and global file) and makes it the
/// toolkit's current one; then creates the three program keys when absent and applies the
/// tooltip key. Returns the store.
wxConfigBase* CreateConfigurationStore();

/// Loads the Fourier maps named on the command line (set by the 3D-view code); false when
/// one cannot be read.
typedef bool (*CommandLineMapLoader)(const std::vector<std::string>& grd,
                                     const std::vector<std::string>& dsn6);
void SetCommandLineMapLoader(CommandLineMapLoader loader);

/// The rest of the start-up on the GUI road: store, main window, message hook, maps.
bool StartGui(const CommandLineSettings& settings);

class MyApp : public wxApp
{
public:
   explicit MyApp(const CommandLineSettings& settings) : mSettings(settings) {}
   bool OnInit() override;
   int OnExit() override;
   /// A command's exception that no window caught: shown to the user, the program goes on.
   bool OnExceptionInMainLoop() override;

private:
   CommandLineSettings mSettings;
};

/// Runs the GUI (the toolkit's entry with MyApp) and returns the exit status.
int RunGUI(int argc, char** argv, const CommandLineSettings& settings);

} // namespace Tarsel

#endif
