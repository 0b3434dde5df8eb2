-- The host adds the picture QM_SCENARIO_PICTURE to the campaign twice (the second time its copy is there
-- already) and a missing picture beside it, and reports the answers and the names of the image records.
function onInit()
	if not User.isHost() then
		return;
	end
	local picture = Scenario.getEnv("QM_SCENARIO_PICTURE");
	local first = Interface.addImageFile(picture);
	local again = Interface.addImageFile(picture);
	-- A picture that is not there beside it: nothing is added, and the log names the missing file.
	local missing = Interface.addImageFile((string.gsub(picture, "img%.png$", "missing.png")));
	local names = {};
	for _, node in pairs(DB.getChildren("image")) do
		table.insert(names, DB.getValue(node, "name", ""));
	end
	table.sort(names);
	Debug.console("added: " .. tostring(first) .. ", again: " .. tostring(again) .. ", missing: " ..
		tostring(missing) .. "; records: " ..
		table.concat(names, ","));
	Debug.console("in the session as the host");
end
