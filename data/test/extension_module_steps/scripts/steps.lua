-- Once the campaign's modules are loaded: the added record and the notes' state, then the step's change.
local texts = { blank = "  ", tab = "\t", path = "c:\\new\\tab", lines = "one\ntwo", mark = "R&D <1>" };
local order = { "blank", "tab", "path", "lines", "mark" };

local function report(when)
	Debug.console("steps: " .. when .. " added " .. tostring(DB.findNode("notes.added.q@A & B") ~= nil)
		.. ", intact " .. tostring(DB.isIntact("notes@A & B")));
end

local function onDesktopInit()
	Scenario.onSignal(function()
		Scenario.exit();
	end);
	local step = Scenario.getEnv("QM_SCENARIO_MODULE_STEP") or "";
	report("start");
	if step == "add" then
		DB.createNode("notes.added.q@A & B");
		report("after add");
	elseif step == "revert" then
		DB.revert("notes@A & B");
		report("after revert");
	elseif step == "export" then
		Debug.console("steps: exported " .. tostring(Module.export("Texts", "Tests", "Gm", "texts", "",
			{ ["texts"] = { createstring = texts } }, nil, false)));
	elseif step == "links" then
		-- Links to an exported record, written by its own name and by the name a lookup finds.
		DB.setValue("src.3rd.name", "string", "Orc");
		DB.setValue("refs.short", "windowreference", "npc", "src.3rd");
		DB.setValue("refs.own", "windowreference", "npc", "src.id-3rd");
		Debug.console("steps: exported " .. tostring(Module.export("Links", "Tests", "Gm", "links", "",
			{ ["items.3rd"] = "src.3rd", ["refs"] = "refs" }, nil, false)));
	elseif step == "follow" then
		Module.activate("Links");
		for _, name in ipairs({ "short", "own" }) do
			local _, record = DB.getValue("refs." .. name .. "@Links");
			local node = record and DB.findNode(record);
			Debug.console("steps: " .. name .. " [" .. tostring(record) .. "] names ["
				.. tostring(node and DB.getValue(node, "name")) .. "]");
		end
	elseif step == "euro" then
		-- The campaign's texts written with references past 255, as plain text: control bytes and bytes from
		-- 128 up by their numbers.
		for _, name in ipairs({ "rich", "plain" }) do
			local shown = string.gsub(tostring(DB.getText("euro." .. name)), "[%c\128-\255]", function(c)
				return "<" .. string.byte(c) .. ">";
			end);
			Debug.console("steps: euro " .. name .. " [" .. shown .. "]");
		end
	elseif step == "read" then
		Module.activate("Texts");
		for _, name in ipairs(order) do
			local text = DB.getValue("texts." .. name .. "@Texts");
			-- Control bytes and backslashes by their numbers, so that the line shows what the text holds.
			local shown = string.gsub(tostring(text), "[%c\\]", function(c)
				return "<" .. string.byte(c) .. ">";
			end);
			Debug.console("steps: " .. name .. " [" .. shown .. "]");
		end
	end
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end
