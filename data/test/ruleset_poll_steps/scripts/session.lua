-- Says who entered the session, so that the test can wait for every user. At each of the test's signals the
-- user types the next of the lines QM_SCENARIO_LINES gives (separated by "|") into the chat entry and sends
-- it, as Enter does; a line "*<n>" stands for n letters "w".
local lines = {};
local nextLine = 1;

function onInit()
	local user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		user = "the host";
	end
	for line in string.gmatch(Scenario.getEnv("QM_SCENARIO_LINES") or "", "[^|]+") do
		table.insert(lines, line);
	end
	Scenario.onSignal(function()
		local line = lines[nextLine];
		if line ~= nil then
			nextLine = nextLine + 1;
			Debug.console("says: " .. line);
			local count = string.match(line, "^%*(%d+)$");
			if count then
				line = string.rep("w", tonumber(count));
			end
			Scenario.chatLine(line);
		end
	end);
	-- Said once the signal is listened to: the test's first cue may follow at once.
	Debug.console("in the session as " .. user);
end
