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
