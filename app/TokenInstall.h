// Installs the tokens' seams: placed tokens take re-registered prototypes, the Token package's events,
// and the token receivers in the dispatcher.
#pragma once

void installTokenServices();
