-- Says the connection history as the join screen lists it, removes its first entry as that screen's
-- remove button does, says it again and ends the program.
local function say()
	local entries = {};
	for _, entry in ipairs(Launcher.getConnectionHistory()) do
		entries[#entries + 1] = entry.username .. " at " .. entry.address;
	end
	Debug.console("history: " .. table.concat(entries, "; "));
end

function onInit()
	say();
	local first = Launcher.getConnectionHistory()[1];
	if first then
		Launcher.removeConnectionHistoryEntry(first.username, first.address);
		say();
	end
	Launcher.exit();
end
