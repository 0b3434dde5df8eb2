-- The host gives each name to every entry point that creates, finds or matches a node and logs, one line
-- each, "names: <entry point> '<name>' -> <what it reached>"; a client asks the host for an identity by
-- each name and logs what it was granted, then goes back to the launcher.
local names = { "7", "12", "3rd", "enc.7", "hero one", "a.b" };
local granted = 0;

local function report(entry, name, result)
	Debug.console("names: " .. entry .. " '" .. name .. "' -> " .. tostring(result));
end

local function pathOf(node)
	return node and node.getPath() or "nil";
end

function onInit()
	if not User.isHost() then
		for _, name in ipairs(names) do
			User.requestIdentity(name, "charsheet", "name", nil, function(ok, id)
				report("requestIdentity", name, tostring(ok) .. " " .. tostring(id));
				granted = granted + 1;
				if granted == #names then
					Scenario.returnToLauncher();
				end
			end);
		end
		return;
	end
	local record = DB.createNode("rec");
	local list = Interface.openWindow("itemlist", "");
	for index, name in ipairs(names) do
		report("createNode", name, pathOf(DB.createNode(name)));
		report("findNode", name, pathOf(DB.findNode(name)));

		local child = record.createChild(name, "number");
		child.setValue(index);
		report("createChild", name, pathOf(child));
		report("DB.getChild", name, pathOf(DB.getChild(record, name)));
		report("getChild", name, pathOf(record.getChild(name)));
		report("getValue", name, DB.getValue(record, name));

		DB.setValue("s." .. name, "string", name);
		report("setValue", name, pathOf(DB.findNode("s." .. name)));
		report("getText", name, DB.getText("s." .. name));

		DB.addHandler("h." .. name, "onUpdate", function(node)
			report("handler", name, pathOf(node));
		end);
		DB.setValue("h." .. name, "number", index);

		local window = Interface.openWindow("note", "w." .. name);
		report("openWindow", name, pathOf(window.getDatabaseNode()));
		report("sameWindow", name, Interface.openWindow("note", "w." .. name) == window and
			Interface.findWindow("note", "w." .. name) == window);

		report("createWindow", name, pathOf(list.make(name).getDatabaseNode()));
	end
	report("children", "rec", DB.getChildCount("rec"));
	report("children", "items", DB.getChildCount("items"));
	report("windows", "note", #Interface.getWindows("note"));
	for _, name in ipairs(names) do
		report("deleteChild", name, tostring(DB.deleteChild(record, name)) .. " " ..
			pathOf(DB.getChild(record, name)));
	end
	-- A name with a "*" in a pattern is compared as it is: no node is named ab*, so ab_ fires nothing.
	local starHits = 0;
	DB.addHandler("pq.ab*", "onUpdate", function()
		starHits = starHits + 1;
	end);
	DB.setValue("pq.ab_", "number", 1);
	report("pattern", "pq.ab*", starHits);
	-- A nil flag clears the flag, as false does.
	local flagged = DB.createNode("flags");
	DB.setStatic(flagged, true);
	DB.setStatic(flagged, nil);
	report("setStatic", "nil", DB.isStatic(flagged));
	flagged.setStatic(true);
	flagged.setStatic(nil);
	report("node.setStatic", "nil", flagged.isStatic());
	DB.setPublic(flagged, true);
	DB.setPublic(flagged, nil);
	report("setPublic", "nil", DB.isPublic(flagged));
	Debug.console("in the session as the host");
end
