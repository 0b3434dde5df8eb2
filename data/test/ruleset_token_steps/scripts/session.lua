-- The host places tokens on two shared maps: on "map" token 1 the players may move, token 2 they may
-- not and token 3 hidden from them; on "vault", whose tokens are locked, token 1. Once a client has
-- both maps' tokens it moves token 1 and tries to move the two it may not, and targets token 2 with
-- token 1. Each side reports the tokens it holds when the test cues it with SIGUSR1.
local acted = false;

local function report(side)
	Debug.console(side .. " tokens: map " .. Scenario.tokens("map") .. " / vault " .. Scenario.tokens("vault"));
end

function onInit()
	if User.isHost() then
		local picture = "tokens/shared/orc.png";
		Scenario.imageSetup("map", "images/map.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
		Scenario.imageSetup("vault", "images/vault.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
		Scenario.tokenPlace("map", picture, 10, 10);
		local fixed = Scenario.tokenPlace("map", picture, 30, 30);
		local hidden = Scenario.tokenPlace("map", picture, 50, 50);
		Scenario.tokenSet("map", fixed, "modifiable", 0);
		Scenario.tokenSet("map", hidden, "visible", 0);
		Scenario.tokenPlace("vault", picture, 10, 10);
		Scenario.tokenSet("vault", 0, "lock", 1);
		Scenario.onSignal(function()
			report("host");
		end);
		Debug.console("in the session as the host");
		return;
	end
	Debug.console("in the session as " .. User.getUsername());
	Scenario.onSignal(function()
		report("client");
		if not acted and Scenario.tokens("map") ~= "" and Scenario.tokens("vault") ~= "" then
			acted = true;
			Scenario.tokenMove("map", 1, 20, 22);
			Scenario.tokenMove("map", 2, 44, 44);
			Scenario.tokenMove("vault", 1, 5, 5);
			Scenario.tokenTarget("map", 1, 2);
			Debug.console("client acted");
		end
	end);
end
