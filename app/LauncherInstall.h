// The launcher's seams: what the network subsystem (the network manager, the web services, the port
// mapping), the shell and the content managers give the Launcher package.
#pragma once

void installLauncherServices();
