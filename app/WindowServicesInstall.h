// The installation of the window machinery's seams (called once at start-up).
#pragma once

void installWindowServices();
