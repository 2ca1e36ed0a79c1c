// Intentionally empty: the program runs the main that libVessrin exports.
