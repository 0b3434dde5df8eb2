-- Identities of players as the host and every player see them. The player named by QM_SCENARIO_REQUESTER
-- asks for one identity for each name of QM_SCENARIO_IDENTITIES (names joined by ",") as it enters and
-- gives each the portrait "pic.bmp" of its portrait folder; with QM_SCENARIO_LATER set, its first signal
-- asks for that identity too and its second takes it back to the launcher. Every side says when an
-- identity comes or goes, and each signal has it say which identities' portraits it shows (once each).
-- With QM_SCENARIO_CONVERT set, the host's first signal converts the campaign to this same ruleset (a
-- ruleset reload with the players connected); after it, and at each later signal, the host says which
-- identities it holds.
local user;
local known = {};
local shown = {};

local function split(text)
	local names = {};
	for name in string.gmatch(text or "", "[^,]+") do
		table.insert(names, name);
	end
	return names;
end

local function hostIdentities()
	local ids = {};
	for _, id in ipairs(User.getAllActiveIdentities()) do
		table.insert(ids, id .. " of " .. tostring(User.getIdentityOwner(id)));
	end
	table.sort(ids);
	if #ids == 0 then
		return "none";
	end
	return table.concat(ids, ", ");
end

local function reportPortraits()
	local ids = {};
	for id in pairs(known) do
		table.insert(ids, id);
	end
	table.sort(ids);
	for _, id in ipairs(ids) do
		if not shown[id] and Interface.isIcon("portrait_" .. id .. "_chat") then
			shown[id] = true;
			Debug.console(user .. " shows the portrait of " .. id);
		end
	end
end

local function onGrant(granted, id)
	Debug.console(user .. " granted: " .. tostring(granted) .. " " .. tostring(id));
	if granted then
		known[id] = true;
		User.setPortrait(id, "pic.bmp");
	end
end

function onInit()
	user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		user = "the host";
	end
	User.onIdentityActivation = function(id, owner, added)
		if added then
			known[id] = true;
		end
		Debug.console(user .. " heard: " .. id .. " of " .. owner .. (added and " added" or " removed"));
	end;

	if User.isHost() then
		-- The database outlives the ruleset reload: it says whether the conversion happened.
		local converted = DB.getValue("scenario.converted", 0) == 1;
		if converted then
			Debug.console("host after the reload holds: " .. hostIdentities());
		end
		for _, id in ipairs(User.getAllActiveIdentities()) do
			known[id] = true;
		end
		Scenario.onSignal(function()
			reportPortraits();
			if not converted and Scenario.getEnv("QM_SCENARIO_CONVERT") then
				converted = true;
				DB.setValue("scenario.converted", "number", 1);
				Debug.console("host converts the campaign");
				DB.convertCampaign("IdentityShare");
			else
				Debug.console("host holds: " .. hostIdentities());
			end
		end);
		Debug.console("in the session as the host");
		return;
	end

	local signals = 0;
	Scenario.onSignal(function()
		reportPortraits();
		if user ~= Scenario.getEnv("QM_SCENARIO_REQUESTER") or not Scenario.getEnv("QM_SCENARIO_LATER") then
			return;
		end
		signals = signals + 1;
		if signals == 1 then
			User.requestIdentity(Scenario.getEnv("QM_SCENARIO_LATER"), "charsheet", "name", nil, onGrant);
		elseif signals == 2 then
			Scenario.returnToLauncher();
		end
	end);
	Debug.console("in the session as " .. user);
	if user == Scenario.getEnv("QM_SCENARIO_REQUESTER") then
		for _, name in ipairs(split(Scenario.getEnv("QM_SCENARIO_IDENTITIES"))) do
			User.requestIdentity(name, "charsheet", "name", nil, onGrant);
		end
	end
end
