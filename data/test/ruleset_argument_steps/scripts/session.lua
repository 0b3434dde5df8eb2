-- Calls package functions with and without a nil at the end of their arguments and logs one line a case,
-- "case <name>: <answer>" (or "case <name>: error <text>"). The host runs the cases that need no peer at
-- once; each SIGUSR1 from the test runs its next step: 1 delivers a chat message to a list that holds no
-- name; 2 kicks Ann, whose name is followed by a nil; 3 kicks Bob, whose name is followed by a reason. Ann
-- takes a character of her own as identity and makes it current with a nil after its id.
local function report(name, call)
	local ok, answer = pcall(call);
	Debug.console("case " .. name .. ": " .. (ok and tostring(answer) or ("error " .. tostring(answer))));
end

local function hostCases()
	DB.createNode("notes.a");
	DB.createNode("notes.b");
	local first = Interface.openWindow("note", "notes.a");
	local second = Interface.openWindow("note", "notes.b");

	-- A share with an explicit nil shares with everyone, as a share without arguments does.
	report("share()", function()
		second.share();
		return second.isShared();
	end);
	report("share(nil)", function()
		first.share(nil);
		return first.isShared();
	end);

	-- A widget's setName without a name empties it, whether the name is left out or nil.
	local widget = first.toggle.addTextWidget("defaultstringcontrol", "label");
	report("widget.setName(nil)", function()
		widget.setName("named");
		widget.setName(nil);
		return "'" .. widget.getName() .. "'";
	end);
	report("widget.setName()", function()
		widget.setName("named");
		widget.setName();
		return "'" .. widget.getName() .. "'";
	end);

	-- The flag of a control's setVisible is its last argument.
	report("control.setVisible(true, nil)", function()
		first.count.setVisible(false);
		first.count.setVisible(true, nil);
		return first.count.isVisible();
	end);

	-- DB.createChild without a name makes one up.
	report("DB.createChild(parent, nil)", function()
		return DB.createChild("notes", nil).getName();
	end);
	report("DB.copyNode(source, nil)", function()
		return DB.copyNode("notes.a", nil);
	end);

	-- Where nil has a meaning of its own it keeps it.
	report("DB.setValue(path, 'number', nil)", function()
		DB.setValue("values.count", "number", 5);
		DB.setValue("values.count", "number", nil);
		return DB.getValue("values.count");
	end);
	report("DB.setValue(path, 'dice', nil)", function()
		DB.setValue("values.dice", "dice", { "d6" });
		DB.setValue("values.dice", "dice", nil);
		return DB.getValue("values.dice");
	end);
	report("numbercontrol.setMaxValue(nil)", function()
		first.count.setMaxValue(10);
		first.count.setMaxValue(nil);
		return first.count.getMaxValue();
	end);

	-- Errors name the value that failed.
	report("buttoncontrol.setValue(-1)", function()
		first.toggle.setValue(-1);
		return first.toggle.getValue();
	end);
end

local hostSteps = {
	-- Once the desktop and its chat panel are up.
	function()
		report("Comm.deliverChatMessage(message, {true})", function()
			Comm.deliverChatMessage({ text = "x" }, { true });
		end);
	end,
	function()
		User.kick("Ann", nil);
		Debug.console("kicked Ann");
	end,
	function()
		User.kick("Bob", "spamming");
		Debug.console("kicked Bob");
	end,
};

local function onGrant(granted, id)
	Debug.console("granted: " .. tostring(granted));
	report("User.setCurrentIdentity(id, nil)", function()
		return User.setCurrentIdentity(id, nil);
	end);
	report("User.getCurrentIdentity() is the id", function()
		return User.getCurrentIdentity() == id;
	end);
end

function onInit()
	local user = Scenario.getEnv("QM_SCENARIO_USER") or "";
	Debug.console("in the session as " .. (user == "" and "the host" or user));
	if user == "" then
		hostCases();
		Debug.console("host cases done");
		local step = 0;
		Scenario.onSignal(function()
			step = step + 1;
			if hostSteps[step] then
				hostSteps[step]();
			end
		end);
	elseif user == "Ann" then
		local character = User.createLocalIdentity();
		DB.setValue(character, "name", "string", "Aldra");
		User.requestIdentity(nil, "charsheet", "name", character, onGrant);
	end
end
