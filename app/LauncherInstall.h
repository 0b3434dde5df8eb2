// The launcher's seams: what the network subsystem, the shell and the content managers give the
// Launcher package. The network part is a stand-in until hosting and joining exist.
#pragma once

void installLauncherServices();
