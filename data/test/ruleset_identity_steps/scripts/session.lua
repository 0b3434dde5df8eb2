-- The host reports each character name that reaches it and whether that character's portrait shows. A
-- client on the first day (QM_SCENARIO_DAY "1") asks for an identity with its first local character,
-- renames the character once the host's copy is back, and leaves; on the second day it finds the
-- character among the host's, takes it again, and leaves once the character's portrait from the host shows
-- (the test cues it with signals to look).
local day;
local edited = false;

function onInit()
	day = Scenario.getEnv("QM_SCENARIO_DAY");
	if User.isHost() then
		Debug.console("in the session as the host");
		DB.addHandler("charsheet.*.name", "onUpdate", onHostName);
		return;
	end
	Debug.console("in the session as " .. User.getUsername());
	if day == "2" then
		-- Fields and label paths name nodes as DB.setValue does: "7" is id-7, "full name" full_name.
		User.getRemoteIdentities("charsheet", "name, #7, full name", onRemoteCharacter);
		return;
	end
	DB.addHandler("charsheet.*.name", "onUpdate", onClientName);
	local characters = User.getLocalIdentities();
	Debug.console("local characters: " .. #characters);
	User.requestIdentity(nil, "charsheet", "name", characters[1].databasenode, onGrant);
end

function onHostName(node)
	local id = node.getParent().getName();
	Debug.console("host: " .. id .. " is called " .. node.getValue() .. ", portrait shown: " ..
		tostring(Interface.isIcon("portrait_" .. id .. "_chat")));
end

function onGrant(granted, id)
	Debug.console("granted: " .. tostring(granted) .. " " .. id);
	if day ~= "2" then
		return;
	end
	local shown = false;
	Scenario.onSignal(function()
		if not shown and Interface.isIcon("portrait_" .. id .. "_chat") then
			shown = true;
			Debug.console("client: portrait of " .. id .. " shown");
			Scenario.returnToLauncher();
		end
	end);
	Debug.console("waiting for the portrait of " .. id);
end

-- The host's copy of the uploaded character has come back: it can be edited now.
function onClientName(node)
	if edited or node.getValue() ~= "Aldra" then
		return;
	end
	edited = true;
	node.setValue("Aldra the Bold");
	Debug.console("renamed " .. node.getPath());
	Debug.console("local user in the session: " .. Scenario.localUser());
	Scenario.returnToLauncher();
end

function onRemoteCharacter(name, values)
	Debug.console("the host keeps " .. name .. " called " .. tostring(values[1]) .. ", 7 is " ..
		tostring(values[2]) .. ", full name " .. tostring(values[3]));
	User.requestIdentity(name, "charsheet", "full name", nil, onGrant);
end
