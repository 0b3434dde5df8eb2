-- The character sheet: every ability shows the modifier that its score gives.

-- The usual table: 10 and 11 give +0, every two points more or less move it by one.
function modifierFor(nScore)
	return math.floor((nScore - 10) / 2);
end

-- Called by an ability score when it changes, with the score control's name.
function updateModifier(sAbility)
	local score = self[sAbility];
	local modifier = self[sAbility .. "_mod"];
	if score and modifier then
		modifier.setValue(modifierFor(score.getValue()));
	end
end

local ABILITIES = { "strength", "dexterity", "constitution", "intelligence", "wisdom", "charisma" };

function onInit()
	for _, sAbility in ipairs(ABILITIES) do
		updateModifier(sAbility);
	end
end
