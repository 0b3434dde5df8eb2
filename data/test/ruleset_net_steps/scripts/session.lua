-- Says who entered the session, so that the test can wait for every user. With QM_SCENARIO_EDITOR set,
-- the host makes a shared note owned by that user, every side logs the note's text whenever it changes
-- (and may show it as a field), and the editor (or the host) changes it each time the test sends the
-- signal. With QM_SCENARIO_KICK set, the host removes that user from the game at the test's signal.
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
	-- Ann sends one whose middle field is too large for a message, then one that fits.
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
			Comm.deliverOOBMessage({ a = "2", z = "z" });
		end
	end

	local kick = Scenario.getEnv("QM_SCENARIO_KICK");
	if kick ~= nil and user == "the host" then
		Scenario.onSignal(function()
			Debug.console("removing " .. kick);
			User.kick(kick);
		end);
	end

	-- With QM_SCENARIO_RELAY set, the host does what a player's out-of-band message { to = name, record =
	-- path } asks: it shares the record with that name, as a ruleset passing on a player's share may.
	if Scenario.getEnv("QM_SCENARIO_RELAY") and user == "the host" then
		Comm.onReceiveOOBMessage = function(message)
			if message.to and message.record then
				DB.addHolder(message.record, message.to);
				Debug.console("passed on to " .. message.to);
			end
		end;
	end

	local editor = Scenario.getEnv("QM_SCENARIO_EDITOR");
	if editor == nil then
		return;
	end
	-- QM_SCENARIO_NOTE_TYPE gives the note's value type (a string by default); a number edit is 100 on the
	-- host and 200 elsewhere plus the edit's count. With QM_SCENARIO_EDITS set, signals past that many
	-- edits log the note's value as "note now: " in place of editing it.
	local noteType = Scenario.getEnv("QM_SCENARIO_NOTE_TYPE") or "string";
	local editLimit = tonumber(Scenario.getEnv("QM_SCENARIO_EDITS") or "");
	-- With QM_SCENARIO_NOTE_LENGTH set, a string edit ends in ":" and that many "y", and the note's lines
	-- show the first 24 bytes of the note and its length.
	local noteLength = tonumber(Scenario.getEnv("QM_SCENARIO_NOTE_LENGTH") or "");
	local function noteValue(text, count)
		if noteType == "number" then
			return (user == "the host" and 100 or 200) + count;
		elseif noteType == "formattedtext" then
			return "<p>" .. text .. "</p>";
		elseif noteLength and count > 0 then
			return text .. ":" .. string.rep("y", noteLength);
		end
		return text;
	end
	local function shown(value)
		if noteLength and type(value) == "string" then
			return string.sub(value, 1, 24) .. " (" .. #value .. " bytes)";
		end
		return value;
	end
	-- With QM_SCENARIO_CHILDREN set, an edit makes that many children of "scenario.kids" (the editor's)
	-- in place of changing the note, each holding who made it; past the edits every side lists them as
	-- "kids now: ", name=value in name order.
	local children = tonumber(Scenario.getEnv("QM_SCENARIO_CHILDREN") or "");
	local function listKids()
		local names = {};
		for name, _ in pairs(DB.getChildren("scenario.kids")) do
			table.insert(names, name);
		end
		table.sort(names);
		local text = "";
		for _, name in ipairs(names) do
			text = text .. name .. "=" .. DB.getValue("scenario.kids." .. name .. ".who", "") .. ";";
		end
		Debug.console("kids now: " .. text);
	end
	-- With QM_SCENARIO_NOTE_DELETE set ("note", or "parent" when the editor owns the note's parent too),
	-- the host's edit deletes the note.
	local deletes = Scenario.getEnv("QM_SCENARIO_NOTE_DELETE");
	-- With QM_SCENARIO_OWNER_DELETE set ("note", or "again" to make it again at once), the editor's edit
	-- deletes the note, which lies below a node the editor owns too; the host's signals past its edits then
	-- count on a public node that every side logs ("tick: " and the count), so that a side that shows a
	-- count has taken everything the host sent before it.
	local ownerDeletes = Scenario.getEnv("QM_SCENARIO_OWNER_DELETE");
	-- With QM_SCENARIO_HOST_TAKES set, the host's edit takes the note from its owner in place of changing it.
	local hostTakes = Scenario.getEnv("QM_SCENARIO_HOST_TAKES");
	local ticks = 0;
	if ownerDeletes then
		DB.addHandler("scenariotick", "onUpdate", function(node)
			Debug.console("tick: " .. node.getValue());
		end);
	end
	if user == "the host" then
		DB.setValue("scenario.note", noteType, noteValue("start", 0));
		DB.setPublic("scenario.note", true);
		DB.setOwner("scenario.note", editor);
		if deletes == "parent" or ownerDeletes then
			DB.setPublic("scenario", true);
			DB.setOwner("scenario", editor);
		end
		if children then
			DB.createNode("scenario.kids");
			DB.setPublic("scenario.kids", true);
			DB.setOwner("scenario.kids", editor);
		end
	end
	DB.addHandler("scenario.note", "onUpdate", function(node)
		Debug.console("note: " .. shown(node.getValue()));
	end);
	DB.addHandler("scenario.note", "onDelete", function()
		Debug.console("note gone");
	end);
	-- With QM_SCENARIO_NOTE_FIELD set, every side shows the note as a field in the top left corner.
	if Scenario.getEnv("QM_SCENARIO_NOTE_FIELD") then
		local window = Interface.openWindow("notefield", "scenario");
		window.setPosition(20, 20);
		Debug.console("note field at " .. table.concat({ window.getPosition() }, ","));
	end
	Scenario.onSignal(function()
		if editLimit ~= nil and edits >= editLimit then
			local now = DB.findNode("scenario.note") and DB.getValue("scenario.note", "") or "(gone)";
			Debug.console("note now: " .. shown(now));
			if children then
				listKids();
			end
			if ownerDeletes and user == "the host" then
				ticks = ticks + 1;
				DB.setValue("scenariotick", "number", ticks);
				DB.setPublic("scenariotick", true);
			end
			return;
		end
		edits = edits + 1;
		if hostTakes and user == "the host" then
			DB.setOwner("scenario.note");
			-- "back": the note goes back to its owner at once.
			if hostTakes == "back" then
				DB.setOwner("scenario.note", editor);
				Debug.console("note taken and given back");
				return;
			end
			Debug.console("note taken");
			return;
		end
		if children and (user == "the host" or user == editor) then
			for i = 1, children do
				local kid = DB.createChild("scenario.kids");
				DB.setValue(kid.getPath() .. ".who", "string", user .. " " .. i);
			end
			Debug.console("kids made");
			return;
		end
		if deletes and user == "the host" then
			DB.deleteNode("scenario.note");
			Debug.console("note deleted");
			return;
		end
		if ownerDeletes and user == editor then
			DB.deleteNode("scenario.note");
			Debug.console("note deleted");
			if ownerDeletes ~= "again" then
				return;
			end
		end
		DB.setValue("scenario.note", noteType, noteValue(user .. " edit " .. edits, edits));
	end);
end
