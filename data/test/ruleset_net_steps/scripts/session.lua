-- Says who entered the session, so that the test can wait for every user. With QM_SCENARIO_EDITOR set,
-- the host makes a shared note owned by that user, every side logs the note's text whenever it changes,
-- and the editor changes it each time the test sends the signal. With QM_SCENARIO_KICK set, the host
-- removes that user from the game at the test's signal.
local edits = 0;

function onInit()
	-- A player's program started with the real launcher has no test package: it only takes part.
	if Scenario == nil then
		return;
	end
	local user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		user = "the host";
	end
	Debug.console("in the session as " .. user);

	-- With QM_SCENARIO_OOB set, every side logs the out-of-band messages it receives, keys in order, and
	-- Ann sends one whose middle field is too large for a message.
	if Scenario.getEnv("QM_SCENARIO_OOB") then
		Comm.onReceiveOOBMessage = function(message)
			local keys = {};
			for key in pairs(message) do
				table.insert(keys, key);
			end
			table.sort(keys);
			local text = "";
			for _, key in ipairs(keys) do
				text = text .. key .. "=" .. string.sub(message[key], 1, 8) .. ";";
			end
			Debug.console("oob: " .. text);
		end;
		if user == "Ann" then
			Comm.deliverOOBMessage({ a = "1", m = string.rep("b", 70000), z = "z" });
		end
	end

	local kick = Scenario.getEnv("QM_SCENARIO_KICK");
	if kick ~= nil and user == "the host" then
		Scenario.onSignal(function()
			Debug.console("removing " .. kick);
			User.kick(kick);
		end);
	end

	local editor = Scenario.getEnv("QM_SCENARIO_EDITOR");
	if editor == nil then
		return;
	end
	if user == "the host" then
		DB.setValue("scenario.note", "string", "start");
		DB.setPublic("scenario.note", true);
		DB.setOwner("scenario.note", editor);
	end
	DB.addHandler("scenario.note", "onUpdate", function(node)
		Debug.console("note: " .. node.getValue());
	end);
	Scenario.onSignal(function()
		edits = edits + 1;
		DB.setValue("scenario.note", "string", user .. " edit " .. edits);
	end);
end
