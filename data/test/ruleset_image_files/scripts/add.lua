-- The host adds the picture QM_SCENARIO_PICTURE to the campaign twice (the second time its copy is there
-- already) and reports both answers and the names of the image records.
function onInit()
	if not User.isHost() then
		return;
	end
	local picture = Scenario.getEnv("QM_SCENARIO_PICTURE");
	local first = Interface.addImageFile(picture);
	local again = Interface.addImageFile(picture);
	local names = {};
	for _, node in pairs(DB.getChildren("image")) do
		table.insert(names, DB.getValue(node, "name", ""));
	end
	table.sort(names);
	Debug.console("added: " .. tostring(first) .. ", again: " .. tostring(again) .. "; records: " ..
		table.concat(names, ","));
	Debug.console("in the session as the host");
end
